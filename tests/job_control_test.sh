#!/usr/bin/env bash
# Kelvor among a terminal's jobs, in tmux panes:
#   1. the closing prompt waits only where a person sees it and can answer it: a table of
#      every kind of standard input (terminal, an open pipe that gives nothing, an endless
#      pipe, a file, /dev/zero, /dev/null) by every kind of standard output (terminal,
#      pipe, file, /dev/null); only terminal by terminal waits; an off-screen plot's
#      picture is saved and said before that wait, the prompt on the terminal too;
#   2. Ctrl-\, SIGUSR1, SIGUSR2, SIGALRM and SIGXFSZ sent by another process end a run as
#      Ctrl-C does: status 128 + n, every row whole, the terminal as it was;
#   3. one signal ends a program that waits in an open (a FIFO model without a writer) or
#      in a write (a FIFO data file nobody reads, a console pipe nobody reads);
#   4. Ctrl-Z gives the terminal back, fg takes it again, and Escape then stops the run;
#   5. a run started with & leaves the terminal's mode alone and takes none of its keys.
# Every wait is a bounded poll. Usage: job_control_test.sh KELVOR; 77 when tmux is missing.
set -u
kelvor=$(realpath "$1")
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: the job control test is skipped (install tmux to run it)"
  exit 77
fi

work=$(mktemp -d)
sock="kelvor-job-test-$$"
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
own_pids=()
cleanup() {
  for p in "${own_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  tmx kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail=0
bad() { echo "FAIL ($scenario): $*"; fail=1; }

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
shows() { tmx capture-pane -p -t "$scenario" | grep -qF "$1"; }
pane_tty() { tmx display-message -p -t "$scenario" '#{pane_tty}'; }
pane_mode() { stty -a <"$(pane_tty)"; }
# The kelvor process that the pane's shell started (its only child).
child_of_pane() {
  local sh
  sh=$(tmx display-message -p -t "$scenario" '#{pane_pid}')
  cat "/proc/$sh/task/$sh/children" 2>/dev/null | awk '{ print $1 }'
}
state_of() { awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null; }
# The program has installed its signal handlers (SIGTERM is caught).
catches_signals() { [ -r "/proc/$1/status" ] && (( 0x$(awk '/^SigCgt/ { print $2 }' "/proc/$1/status") & (1 << 14) )); }

# scene NAME: a fresh folder for a scenario, with a short model and a long one that writes
# a row every 1000 steps: t = 1000 k and x = 2000 k in row k.
scene() {
  scenario=$1
  dir="$work/$1"
  mkdir -p "$dir"
  printf 'timing 1, 1;\nend;\n' >"$dir/short.kel"
  printf 'timing 1, 1e12;\nx = 2 * _T_;\nwrite(_T_, x): "out.dat": 1000;\nend;\n' >"$dir/long.kel"
}
# pane COMMAND: runs the command in the scenario's folder in a pane of its own, with the
# terminal's mode before and after and the status in rc.txt, which appears last. The pane
# ignores Ctrl-C and Ctrl-\ itself, so that it outlives the program.
pane() {
  cat >"$dir/pane.sh" <<EOF
trap '' INT QUIT
cd "$dir" || exit 1
stty -a >before.txt
$1
echo \$? >rc.tmp
stty -a >after.txt
mv rc.tmp rc.txt
exec sleep 600
EOF
  tmx new-session -d -s "$scenario" -x 100 -y 30 "exec bash $dir/pane.sh"
}
mode_kept() {
  cmp -s "$dir/before.txt" "$dir/after.txt" || { bad "the terminal mode was not restored:"; diff "$dir/before.txt" "$dir/after.txt"; }
}
status_is() {
  wait_until 20 is_over || { bad "the program did not end"; return 1; }
  local rc
  rc=$(cat "$dir/rc.txt")
  [ "$rc" = "$1" ] || bad "exit status $rc, expected $1"
  [ -s "$dir/err.txt" ] && bad "standard error is not silent: $(head -c 300 "$dir/err.txt")"
  return 0
}
file_is_growing() { [ "$(stat -c %s "$dir/out.dat" 2>/dev/null || echo 0)" -gt 200000 ]; }
# The data file is the title, an empty line, the header and rows 0 .. n-1, nothing cut.
rows_whole() {
  local rows
  rows=$(($(wc -l <"$dir/out.dat") - 3))
  awk -v n="$rows" 'BEGIN {
      printf "Kelvor v1.1\n\n%-19s%-19s\n", "_T_", "x"
      for (k = 0; k < n; k++) printf "%- 17.9E  %- 17.9E  \n", 1000 * k, 2000 * k
    }' >"$dir/want.dat"
  [ "$rows" -ge 1 ] || bad "no rows were kept"
  cmp -s "$dir/want.dat" "$dir/out.dat" || { bad "the data file is not $rows whole rows"; tail -c 120 "$dir/out.dat" | cat -A; }
}

# 1. Waits and non-waits of the closing prompt.
declare -A input=([terminal]='' [open_pipe]='< <(exec sleep 600)' [endless_pipe]='< <(exec yes)'
                  [file]='< short.kel' [zero]='< /dev/zero' [null]='< /dev/null')
declare -A output=([terminal]='' [pipe]='> >(exec cat > out.txt)' [file]='> out.txt' [null]='> /dev/null')
for in_kind in terminal open_pipe endless_pipe file zero null; do
  for out_kind in terminal pipe file null; do
    scene "prompt_stdin_${in_kind}_stdout_${out_kind}"
    pane "\"$kelvor\" short.kel ${input[$in_kind]} ${output[$out_kind]} 2>err.txt"
    if [ "$in_kind.$out_kind" = terminal.terminal ]; then
      wait_until 20 shows 'Press any key' || { bad "no prompt on the terminal"; continue; }
      sleep 0.3
      is_over && { bad "the prompt did not wait for a key"; continue; }
      grep -qw -- '-icanon' <<<"$(pane_mode)" || bad "the terminal is not in key-by-key mode at the prompt"
      tmx send-keys -t "$scenario" x
    fi
    status_is 0 && mode_kept
  done
done

# Off-screen, at a terminal: the picture is saved and said before the prompt waits, and the
# prompt is on the terminal too; the picture is the one a run without a terminal saves.
scene offscreen_plot_at_a_terminal
printf 'timing 0.1, 10;\nv = sin(_T_);\nplot(_T_, v): 0, 10, -1, 1;\nend;\n' >"$dir/plot.kel"
mkdir "$dir/apart"
(cd "$dir/apart" && env -u DISPLAY -u WAYLAND_DISPLAY "$kelvor" ../plot.kel </dev/null >/dev/null 2>&1)
pane "env -u DISPLAY -u WAYLAND_DISPLAY \"$kelvor\" plot.kel 2>err.txt"
saved_and_waiting() { shows 'Plot saved as "plot.png".' && shows 'Press any key . . .'; }
if wait_until 20 saved_and_waiting; then
  is_over && bad "the prompt did not wait for a key"
  cmp -s "$dir/apart/plot.png" "$dir/plot.png" || bad "the picture saved before the wait is another"
  tmx send-keys -t "$scenario" x
  status_is 0 && mode_kept
else
  bad "the picture was not said saved with the prompt on the terminal"
fi

# 2. Signals that end the process by default, in the middle of a long run.
for sig in QUIT USR1 USR2 ALRM XFSZ; do
  scene "SIG$sig"
  pane "\"$kelvor\" long.kel >out.txt 2>err.txt"
  wait_until 30 file_is_growing || { bad "the data file does not grow"; continue; }
  if [ $sig = QUIT ]; then tmx send-keys -t "$scenario" 'C-\'; else kill -s $sig "$(child_of_pane)"; fi
  status_is $((128 + $(kill -l $sig))) && mode_kept && rows_whole
done

# 3. One signal ends a program that waits in an open or a write. The programs run apart
# from tmux; each is given 20 s to end.
ended_by_one_signal() {  # PID STATUS-FILE
  kill -s TERM "$1"
  wait_until 20 eval '! kill -0 "$1" 2>/dev/null' || { bad "one signal did not end it"; kill -KILL "$1"; }
  wait "$1"
  echo $? >"$2"
}
scene stop_while_opening_a_fifo_model
mkfifo "$dir/fifo.kel"
(cd "$dir" && exec "$kelvor" fifo.kel </dev/null >out.txt 2>err.txt) &
pid=$!
own_pids+=("$pid")
wait_until 20 catches_signals "$pid" || bad "the program did not start"
sleep 0.2
ended_by_one_signal "$pid" "$dir/rc.txt"
status_is 143
printf '\nKelvor v1.1\n\n' | cmp -s - "$dir/out.txt" || { bad "console output:"; cat -A "$dir/out.txt"; }

scene stop_while_writing_a_fifo_data_file_nobody_reads
mkfifo "$dir/out.dat"
exec 4<>"$dir/out.dat"  # a reader that never reads
(cd "$dir" && exec "$kelvor" long.kel </dev/null >out.txt 2>err.txt) &
pid=$!
own_pids+=("$pid")
wait_until 20 catches_signals "$pid" || bad "the program did not start"
sleep 0.5
ended_by_one_signal "$pid" "$dir/rc.txt"
exec 4<&-
status_is 143

scene stop_while_writing_a_console_pipe_nobody_reads
printf 'timing 1, 1e12;\nx = 2 * _T_;\nprint(x): 10;\nwrite(_T_, x): "out.dat": 1000;\nend;\n' >"$dir/table.kel"
(cd "$dir" && echo $BASHPID >pid.txt && exec "$kelvor" table.kel </dev/null 2>err.txt) | sleep 600 &
own_pids+=("$!")
wait_until 20 test -s "$dir/pid.txt" || bad "the program did not start"
pid=$(cat "$dir/pid.txt")
own_pids+=("$pid")
wait_until 20 catches_signals "$pid" || bad "the program did not start"
sleep 0.5
blocked_in_write() { [ "$(state_of "$pid")" = S ]; }
wait_until 20 blocked_in_write || bad "the program never waited for the pipe"
kill -s TERM "$pid"
wait_until 20 eval '! kill -0 "$pid" 2>/dev/null' || bad "one signal did not end it"
[ -s "$dir/err.txt" ] && bad "standard error is not silent: $(head -c 300 "$dir/err.txt")"
[ "$(tail -c 1 "$dir/out.dat" | od -An -c | tr -d ' ')" = '\n' ] || bad "the data file ends in a cut row"

# An interactive shell in a pane, with job control; its commands are typed. dash, because it
# leaves the terminal's mode as its jobs leave it (bash puts its own back after a job that
# stops, and edits its lines in a mode of its own), so that the program's is seen.
shell() {
  tmx new-session -d -s "$scenario" -x 100 -y 30 "cd '$dir' && exec env PS1='$ ' dash -i"
  wait_until 20 shows '$' || bad "the shell did not start"
}
type_line() { tmx send-keys -t "$scenario" -l "$1"; tmx send-keys -t "$scenario" Enter; }

# 4. Ctrl-Z and fg.
if ! command -v dash >/dev/null 2>&1; then
  echo "dash is not installed: the Ctrl-Z and & scenarios are left out"
  [ $fail = 0 ] && echo "job control: all other scenarios passed"
  exit $fail
fi
scene ctrl_z_then_fg
shell
type_line "stty -a >before.txt"
wait_until 20 test -s "$dir/before.txt"
type_line "\"$kelvor\" long.kel >out.txt 2>err.txt"
if wait_until 30 file_is_growing; then
  pid=$(child_of_pane)
  grep -qw -- '-icanon' <<<"$(pane_mode)" || bad "the terminal is not in key-by-key mode during the run"
  tmx send-keys -t "$scenario" C-z
  wait_until 20 eval '[ "$(state_of "$pid")" = T ]' || bad "Ctrl-Z did not stop the program"
  stty -a <"$(pane_tty)" >"$dir/stopped.txt"
  cmp -s "$dir/before.txt" "$dir/stopped.txt" || { bad "the terminal was not given back on Ctrl-Z:"; diff "$dir/before.txt" "$dir/stopped.txt"; }
  type_line fg
  wait_until 20 eval '[ "$(state_of "$pid")" != T ]' || bad "fg did not continue the program"
  back_in_key_mode() { grep -qw -- '-icanon' <<<"$(pane_mode)"; }
  wait_until 20 back_in_key_mode || bad "the key mode did not come back after fg"
  tmx send-keys -t "$scenario" Escape
  wait_until 20 eval '! kill -0 "$pid" 2>/dev/null' || bad "Escape after fg did not stop the run"
  type_line 'echo $? >rc.tmp; stty -a >after.txt; mv rc.tmp rc.txt'
  status_is 1 && mode_kept && rows_whole
else
  bad "the data file does not grow"
fi

# 5. Started with &: the terminal's mode stays, its keys go to the shell.
scene background_run
shell
type_line "stty -a >before.txt"
wait_until 20 test -s "$dir/before.txt"
type_line "\"$kelvor\" long.kel >out.txt 2>err.txt &"
if wait_until 30 file_is_growing; then
  pid=$(child_of_pane)
  [ "$(state_of "$pid")" = T ] && bad "the background run was stopped"
  stty -a <"$(pane_tty)" >"$dir/during.txt"
  cmp -s "$dir/before.txt" "$dir/during.txt" || { bad "the background run changed the terminal's mode:"; diff "$dir/before.txt" "$dir/during.txt"; }
  # Escape typed at the shell's prompt is the shell's: the run goes on.
  tmx send-keys -t "$scenario" Escape
  sleep 0.5
  tmx send-keys -t "$scenario" C-u
  kill -0 "$pid" 2>/dev/null || bad "the background run took a key of the terminal"
  [ "$(state_of "$pid")" = T ] && bad "the background run was stopped when a key was typed"
  kill -s TERM "$pid"
  type_line 'wait $!; echo $? >rc.tmp; stty -a >after.txt; mv rc.tmp rc.txt'
  status_is 143 && mode_kept && rows_whole
else
  bad "the data file does not grow (stopped by the terminal?)"
fi
# With its console on the terminal, the background run writes its prompt and does not wait.
scene background_run_on_the_terminal
shell
type_line "\"$kelvor\" short.kel 2>err.txt & wait \$!; echo \$? >rc.txt"
status_is 0
shows 'Press any key' || bad "no prompt on the terminal"

[ $fail = 0 ] && echo "job control: all scenarios passed"
exit $fail
