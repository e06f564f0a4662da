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
# shellcheck source=lib/tmux.sh
. "$(dirname "$0")/lib/tmux.sh"
tmux_server "job control"
make_work_folder
# The programs run apart from tmux, killed if the script ends before they do.
own_pids=()
at_exit 'for p in "${own_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done'

# shows TEXT: the scenario's pane shows TEXT (a fixed string) now.
shows() { pane_text "$scenario" | grep -qF -- "$1"; }
# The kelvor process that the pane's shell started (its only child).
child_of_pane() {
  local sh
  sh=$(tmx display-message -p -t "$scenario" '#{pane_pid}')
  cat "/proc/$sh/task/$sh/children" 2>/dev/null | awk '{ print $1 }'
}
state_of() { awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null; }
is_gone() { ! kill -0 "$1" 2>/dev/null; }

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
# catches Ctrl-C and Ctrl-\ itself, so that it outlives the program, which starts with
# their default actions (ignored, they would stay ignored in it).
pane() {
  cat >"$dir/pane.sh" <<EOF
trap : INT QUIT
cd "$dir" || exit 1
stty -a >before.txt
$1
echo \$? >rc.tmp
stty -a >after.txt
mv rc.tmp rc.txt
exec sleep 600
EOF
  pane_open "$scenario" "exec bash '$dir/pane.sh'"
}
mode_kept() {
  cmp -s "$dir/before.txt" "$dir/after.txt" || { bad "the terminal mode was not restored:"; diff "$dir/before.txt" "$dir/after.txt"; }
}
status_is() {
  wait_until 20 has_ended || { bad "the program did not end"; return 1; }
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
  write_whole_rows "$rows" "$dir/want.dat"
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
      never_within 0.3 has_ended || { bad "the prompt did not wait for a key"; continue; }
      grep -qw -- '-icanon' <<<"$(pane_mode "$scenario")" || bad "the terminal is not in key-by-key mode at the prompt"
      pane_keys "$scenario" x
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
  never_within 0.3 has_ended || bad "the prompt did not wait for a key"
  cmp -s "$dir/apart/plot.png" "$dir/plot.png" || bad "the picture saved before the wait is another"
  pane_keys "$scenario" x
  status_is 0 && mode_kept
else
  bad "the picture was not said saved with the prompt on the terminal"
fi

# 2. Signals that end the process by default, in the middle of a long run.
for sig in QUIT USR1 USR2 ALRM XFSZ; do
  scene "SIG$sig"
  pane "\"$kelvor\" long.kel >out.txt 2>err.txt"
  wait_until 30 file_is_growing || { bad "the data file does not grow"; continue; }
  if [ $sig = QUIT ]; then pane_keys "$scenario" 'C-\'; else kill -s $sig "$(child_of_pane)"; fi
  status_is $((128 + $(kill -l $sig))) && mode_kept && rows_whole
done

# 3. One signal ends a program that waits in an open or a write. The programs run apart
# from tmux; each is given 20 s to end.
# ended_by_one_signal PID STATUS-FILE: the program PID, once it waits (signals caught,
# asleep), is sent one SIGTERM and ends; its status goes to STATUS-FILE.
ended_by_one_signal() {
  wait_until 20 process_waits "$1" || bad "the program did not come to wait"
  kill -s TERM "$1"
  wait_until 20 is_gone "$1" || { bad "one signal did not end it"; kill -KILL "$1"; }
  wait "$1"
  echo $? >"$2"
}
scene stop_while_opening_a_fifo_model
mkfifo "$dir/fifo.kel"
(cd "$dir" && exec "$kelvor" fifo.kel </dev/null >out.txt 2>err.txt) &
pid=$!
own_pids+=("$pid")
ended_by_one_signal "$pid" "$dir/rc.txt"
status_is 143
printf '\nKelvor v1.1\n\n' | cmp -s - "$dir/out.txt" || { bad "console output:"; cat -A "$dir/out.txt"; }

scene stop_while_writing_a_fifo_data_file_nobody_reads
mkfifo "$dir/out.dat"
exec 4<>"$dir/out.dat"  # a reader that never reads
(cd "$dir" && exec "$kelvor" long.kel </dev/null >out.txt 2>err.txt) &
pid=$!
own_pids+=("$pid")
ended_by_one_signal "$pid" "$dir/rc.txt"
exec 4<&-
status_is 143

scene stop_while_writing_a_console_pipe_nobody_reads
printf 'timing 1, 1e12;\nx = 2 * _T_;\nprint(x): 10;\nwrite(_T_, x): "out.dat": 1000;\nend;\n' >"$dir/table.kel"
(cd "$dir" && echo $BASHPID >pid.txt && exec "$kelvor" table.kel </dev/null 2>err.txt) | sleep 600 &
reader=$!
own_pids+=("$reader")
wait_until 20 test -s "$dir/pid.txt" || bad "the program did not start"
pid=$(cat "$dir/pid.txt")
own_pids+=("$pid")
wait_until 20 process_waits "$pid" || bad "the program never waited for the pipe"
kill -s TERM "$pid"
wait_until 20 is_gone "$pid" || bad "one signal did not end it"
[ -s "$dir/err.txt" ] && bad "standard error is not silent: $(head -c 300 "$dir/err.txt")"
[ "$(tail -c 1 "$dir/out.dat" | od -An -c | tr -d ' ')" = '\n' ] || bad "the data file ends in a cut row"
kill "$reader" 2>/dev/null
wait "$reader" 2>/dev/null

# An interactive shell in a pane, with job control; its commands are typed. dash, because it
# leaves the terminal's mode as its jobs leave it (bash puts its own back after a job that
# stops, and edits its lines in a mode of its own), so that the program's is seen.
shell() {
  pane_open "$scenario" "cd '$dir' && exec env PS1='$ ' dash -i"
  wait_until 20 shows '$' || bad "the shell did not start"
}
type_line() { pane_keys "$scenario" -l "$1"; pane_keys "$scenario" Enter; }

# 4. Ctrl-Z and fg.
if ! command -v dash >/dev/null 2>&1; then
  echo "dash is not installed: the Ctrl-Z and & scenarios are left out"
  [ "$failed" = 0 ] && echo "job control: all other scenarios passed"
  exit "$failed"
fi
scene ctrl_z_then_fg
shell
type_line "stty -a >before.txt"
wait_until 20 test -s "$dir/before.txt"
type_line "\"$kelvor\" long.kel >out.txt 2>err.txt"
if wait_until 30 file_is_growing; then
  pid=$(child_of_pane)
  grep -qw -- '-icanon' <<<"$(pane_mode "$scenario")" || bad "the terminal is not in key-by-key mode during the run"
  pane_keys "$scenario" C-z
  is_stopped() { [ "$(state_of "$pid")" = T ]; }
  wait_until 20 is_stopped || bad "Ctrl-Z did not stop the program"
  pane_mode "$scenario" >"$dir/stopped.txt"
  cmp -s "$dir/before.txt" "$dir/stopped.txt" || { bad "the terminal was not given back on Ctrl-Z:"; diff "$dir/before.txt" "$dir/stopped.txt"; }
  type_line fg
  wait_until 20 eval '! is_stopped' || bad "fg did not continue the program"
  back_in_key_mode() { grep -qw -- '-icanon' <<<"$(pane_mode "$scenario")"; }
  wait_until 20 back_in_key_mode || bad "the key mode did not come back after fg"
  pane_keys "$scenario" Escape
  wait_until 20 is_gone "$pid" || bad "Escape after fg did not stop the run"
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
  pane_mode "$scenario" >"$dir/during.txt"
  cmp -s "$dir/before.txt" "$dir/during.txt" || { bad "the background run changed the terminal's mode:"; diff "$dir/before.txt" "$dir/during.txt"; }
  # Escape typed at the shell's prompt is the shell's: the run goes on.
  pane_keys "$scenario" Escape
  took_the_key() { is_gone "$pid" || [ "$(state_of "$pid")" = T ]; }
  never_within 0.5 took_the_key || bad "the background run took a key of the terminal (it ended or was stopped)"
  pane_keys "$scenario" C-u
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

[ "$failed" = 0 ] && echo "job control: all scenarios passed"
exit "$failed"
