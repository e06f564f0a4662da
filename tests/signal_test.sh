#!/usr/bin/env bash
# Stop signals in the middle of a long run in a real terminal, a tmux pane: Ctrl-C
# (SIGINT), SIGTERM and SIGHUP each end the program at once with status 128 + the
# signal's number, no key prompt, standard error silent; the data file holds every row
# up to the last step computed, each row whole; the terminal is in the mode it had
# before (stty -a compared). A hang-up that comes twice at once is the same stop. One
# signal ends a program that waits in the open of a FIFO data file that nobody reads.
#
# Usage: signal_test.sh KELVOR. Exit status 77 (skipped) when tmux is missing.
set -u
kelvor=$(realpath "$1")
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: the stop signal test is skipped (install tmux to run it)"
  exit 77
fi

work=$(mktemp -d)
sock="kelvor-signal-test-$$"
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tmx kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail=0
bad() { echo "FAIL ($scenario): $*"; fail=1; }

# The pane's own command: the terminal mode before, the program (its process number in
# pid.txt) with its output in a file, the status, the mode after; rc.txt appears last.
# The pane ignores Ctrl-C itself, so that it outlives the program.
cat >"$work/pane.sh" <<'EOF'
trap '' INT
cd "$1" || exit 1
stty -a >before.txt
bash -c 'echo $$ >pid.txt; exec "$0" model.kel' "$2" >out.txt 2>err.txt
echo $? >rc.tmp
stty -a >after.txt
mv rc.tmp rc.txt
exec sleep 600
EOF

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

wait_until() {
  local limit=$(($1 * 20)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
is_over() { [ -e "$dir/rc.txt" ]; }
# More than the writer's buffer has reached the file: the run is well under way.
file_is_growing() { [ "$(stat -c %s "$dir/out.dat" 2>/dev/null || echo 0)" -gt 200000 ]; }

# start NAME: a pane running the model in its own folder.
start() {
  scenario=$1
  dir="$work/$1"
  mkdir -p "$dir"
  printf '%s' "$model" >"$dir/model.kel"
}
run() { tmx new-session -d -s "$scenario" -x 100 -y 30 "exec bash $work/pane.sh $dir $kelvor"; }

# ended STATUS [forced]: the program ended with STATUS, said what it says up to the run
# (a forced stop leaves at once, without writing what it had still to say), kept
# standard error silent and left the terminal as it found it.
ended() {
  wait_until 10 is_over || { bad "the program did not end"; return 1; }
  local rc
  rc=$(cat "$dir/rc.txt")
  [ "$rc" = "$1" ] || bad "exit status $rc, expected $1"
  printf '%s' "$said" >"$dir/said.txt"
  [ $# -gt 1 ] || cmp -s "$dir/said.txt" "$dir/out.txt" || {
    bad "console output differs (- expected, + actual):"
    diff -u "$dir/said.txt" "$dir/out.txt" | cat -A
  }
  [ -s "$dir/err.txt" ] && bad "standard error is not silent: $(head -c 300 "$dir/err.txt")"
  cmp -s "$dir/before.txt" "$dir/after.txt" || {
    bad "the terminal mode was not restored:"
    diff "$dir/before.txt" "$dir/after.txt"
  }
  return 0
}

for sig in INT TERM HUP HUP_TWICE; do
  start "SIG$sig"
  run
  if ! wait_until 30 file_is_growing; then
    bad "the data file does not grow"
    continue
  fi
  pid=$(cat "$dir/pid.txt")
  case $sig in
    INT) tmx send-keys -t "$scenario" C-c ;;
    HUP_TWICE) kill -s HUP "$pid"; kill -s HUP "$pid" ;;
    *) kill -s "$sig" "$pid" ;;
  esac
  ended $((128 + $(kill -l "${sig%_TWICE}"))) || continue

  # The file is the title, an empty line, the header and rows 0 .. n-1 with nothing cut.
  rows=$(($(wc -l <"$dir/out.dat") - 3))
  awk -v n="$rows" 'BEGIN {
      printf "Kelvor v1.1\n\n%-19s%-19s\n", "_T_", "x"
      for (k = 0; k < n; k++) printf "%- 17.9E  %- 17.9E  \n", 1000 * k, 2000 * k
    }' >"$dir/want.dat"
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
wait_until 10 test -s "$dir/pid.txt" || bad "the program did not start"
sleep 0.5
pid=$(cat "$dir/pid.txt")
kill -s TERM "$pid"
ended 143

[ $fail = 0 ] && echo "stop signals mid-run: all scenarios passed"
exit $fail
