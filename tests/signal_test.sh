#!/usr/bin/env bash
# Stop signals in the middle of a long run in a real terminal, a tmux pane: Ctrl-C
# (SIGINT), SIGTERM and SIGHUP each end the program at once with status 128 + the
# signal's number, no key prompt, standard error silent; the data file holds every row
# up to the last step computed, each row whole; the terminal is in the mode it had
# before (stty -a compared). A hang-up that comes twice at once is the same stop. One
# signal ends a program that waits in the open of a FIFO data file that nobody reads,
# and one whose console is a terminal whose output is held (Ctrl-S).
#
# Usage: signal_test.sh KELVOR. Exit status 77 (skipped) when tmux is missing.
set -u
kelvor=$(realpath "$1")
# shellcheck source=lib/tmux.sh
. "$(dirname "$0")/lib/tmux.sh"
tmux_server "stop signal"
make_work_folder

# Rows every 1000 steps of a run of 10^12 steps: t = 1000 k and x = 2000 k in row k.
model='timing 1, 1e12;
x = 2 * _T_;
write(_T_, x): "out.dat": 1000;
end;
'
said='
Kelvor v1.1

Number of user identifiers allowed: 598

Reading input file "model.kel" . . .


4 lines in input file  -  Successfully read in.
Beginning simulation.


This simulation requires 1000000000000 iterations.
'

# More than the writer's buffer has reached the file: the run is well under way.
file_is_growing() { [ "$(stat -c %s "$dir/out.dat" 2>/dev/null || echo 0)" -gt 200000 ]; }

# start NAME: a pane running the model in its own folder.
start() {
  scenario=$1
  dir="$work/$1"
  mkdir -p "$dir"
  printf '%s' "$model" >"$dir/model.kel"
}
run() { pane_run "$scenario" "$dir" "$kelvor"; }

# ended STATUS: the program ended with STATUS, said what it says up to the run, kept
# standard error silent and left the terminal as it found it.
ended() { pane_ended "$1" "$said"; }

for sig in INT TERM HUP HUP_TWICE; do
  start "SIG$sig"
  run
  if ! wait_until 30 file_is_growing; then
    bad "the data file does not grow"
    continue
  fi
  pid=$(cat "$dir/pid.txt")
  case $sig in
    INT) pane_keys "$scenario" C-c ;;
    HUP_TWICE) kill -s HUP "$pid"; kill -s HUP "$pid" ;;
    *) kill -s "$sig" "$pid" ;;
  esac
  ended $((128 + $(kill -l "${sig%_TWICE}"))) || continue

  # The file is the title, an empty line, the header and rows 0 .. n-1 with nothing cut.
  rows=$(($(wc -l <"$dir/out.dat") - 3))
  write_whole_rows "$rows" "$dir/want.dat"
  [ "$rows" -gt 1000 ] || bad "only $rows rows were kept"
  cmp -s "$dir/want.dat" "$dir/out.dat" || {
    bad "the data file is not the first $rows rows, each whole:"
    cmp "$dir/want.dat" "$dir/out.dat"
    tail -c 200 "$dir/out.dat" | cat -A
  }
done

# The data file a FIFO that nobody opens: the program waits in the open, and one signal
# still ends it.
start stop_while_opening_a_fifo_data_file
mkfifo "$dir/out.dat"
run
wait_until 10 is_waiting || bad "the program did not come to wait in the open"
kill -s TERM "$(cat "$dir/pid.txt")"
ended 143

# The console the pane's terminal, its output held by Ctrl-S while a table streams to
# it: the program comes to wait in its write, and one SIGTERM ends it there, the data
# file whole rows; Ctrl-Q lets the pane go on afterwards.
start held_terminal_output
printf 'timing 1, 1e12;\nx = 2 * _T_;\nwrite(_T_, x): "out.dat": 1000;\nprint(_T_, x);\nend;\n' >"$dir/model.kel"
pane_run "$scenario" "$dir" "$kelvor" terminal
if wait_until 30 has_said "This simulation requires"; then
  pane_keys "$scenario" C-s
  wait_until 10 is_waiting || bad "the program did not come to wait while the terminal was held"
  pid=$(cat "$dir/pid.txt")
  kill -s TERM "$pid"
  gone() { ! kill -0 "$pid" 2>/dev/null; }
  wait_until 10 gone || bad "SIGTERM did not end the program while the terminal was held"
  pane_keys "$scenario" C-q
  wait_until 10 has_ended || bad "the pane did not go on after Ctrl-Q"
  [ "$(cat "$dir/rc.txt" 2>/dev/null)" = 143 ] || bad "exit status $(cat "$dir/rc.txt" 2>/dev/null), expected 143"
  [ -s "$dir/err.txt" ] && bad "standard error is not silent: $(head -c 300 "$dir/err.txt")"
  rows=$(($(wc -l <"$dir/out.dat") - 3))
  write_whole_rows "$rows" "$dir/want.dat"
  cmp -s "$dir/want.dat" "$dir/out.dat" || bad "the data file is not the first $rows rows, each whole"
else
  bad "the run did not start on the terminal"
fi

[ "$failed" = 0 ] && echo "stop signals mid-run: all scenarios passed"
exit "$failed"
