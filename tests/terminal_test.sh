#!/usr/bin/env bash
# Kelvor in a real terminal, a tmux pane, its console on that terminal (the closing prompt
# waits only where a person sees it): the prompt waits and answers to one key press, an
# arrow key never aborts reading while a lone Escape does, Ctrl-C stops reading and the
# prompt with status 130, a console pipe closed early stops it with 141, --batch writes
# the prompt without waiting, and after each of these the terminal is in the mode it had
# before (stty -a compared). Models that are still being written come through a FIFO, so
# that keys can be pressed while the program reads.
#
# Usage: terminal_test.sh KELVOR. Exit status 77 (skipped) when tmux is missing.
set -u
kelvor=$(realpath "$1")
# shellcheck source=lib/tmux.sh
. "$(dirname "$0")/lib/tmux.sh"
tmux_server "terminal session"
make_work_folder
at_exit 'exec 3>&-'

header='
Kelvor v1.1

Number of user identifiers allowed: 598

Reading input file "model.kel" . . .

'
report_and_run='
2 lines in input file  -  Successfully read in.
Beginning simulation.


This simulation requires 1 iterations.
'
prompt='Press any key . . .
'

has_prompt() { has_said 'Press any key'; }

# start NAME MODEL [pipe | batch]: a pane running the program with its console on the
# terminal; MODEL "fifo" makes model.kel a FIFO that this script holds open as descriptor
# 3; "pipe" sends the console into a pipe that is closed after 100 bytes instead; "batch"
# runs the program with --batch.
start() {
  scenario=$1
  dir="$work/$1"
  mkdir -p "$dir"
  if [ "$2" = fifo ]; then mkfifo "$dir/model.kel"; else printf '%s' "$2" >"$dir/model.kel"; fi
  case ${3:-} in
    pipe) pane_run "$1" "$dir" "$kelvor" pipe ;;
    batch) pane_run "$1" "$dir" "$kelvor" terminal --batch ;;
    *) pane_run "$1" "$dir" "$kelvor" terminal ;;
  esac
  # Opened for reading too, so that the open never waits for the program; the program
  # sees the end of the model once this script closes it.
  if [ "$2" = fifo ]; then exec 3<>"$dir/model.kel"; fi
}

# finish STATUS EXPECTED-OUTPUT: the model is complete; the program ended with STATUS,
# said exactly what was expected, kept standard error silent and left the terminal as it
# found it.
finish() {
  exec 3>&-
  pane_ended "$1" "$2"
}

# type_while_reading LINE KEY REST: the program reads LINE of the model and waits for
# more; KEY is pressed and reaches the terminal; then REST, the end of the model, comes.
type_while_reading() {
  printf '%s' "$1" >&3
  wait_until 10 has_taken "$dir/model.kel" || bad "the program did not take the first line"
  pane_keys "$scenario" "$2"
  wait_until 10 key_arrived "$scenario" || bad "the key did not reach the terminal"
  printf '%s' "$3" >&3
  exec 3>&-
}

# answer_prompt: the closing prompt shows and waits for a key; the key x answers it.
answer_prompt() {
  if wait_until 10 has_prompt; then
    never_within 0.5 has_ended || bad "the prompt did not wait for a key"
    pane_keys "$scenario" x
  else
    bad "no prompt"
  fi
}

# 1. The prompt waits in key-by-key mode and one key press answers it.
start one_key_answers_the_prompt 'timing 1, 1;
end;
'
if wait_until 10 has_prompt; then
  never_within 0.5 has_ended || bad "the prompt did not wait for a key"
  mode=$(pane_mode "$scenario")
  grep -qw -- '-icanon' <<<"$mode" || bad "the terminal is not in non-canonical mode while waiting"
  grep -qw -- '-echo' <<<"$mode" || bad "the terminal still echoes while waiting"
  pane_keys "$scenario" x
else
  bad "no prompt"
fi
finish 0 "$header$report_and_run$prompt"

# 2. An arrow key (an escape sequence) pressed while the model is read is an ordinary key.
start arrow_key_does_not_abort fifo
type_while_reading 'timing 1, 1;'$'\n' Up ';'$'\n''end;'$'\n'
answer_prompt
finish 0 "$header${report_and_run/2 lines/3 lines}$prompt"

# 3. A lone Escape pressed while the model is read ends the run at the next statement.
start lone_escape_aborts_reading fifo
type_while_reading 'timing 1, 1;'$'\n' Escape ';'$'\n''end;'$'\n'
answer_prompt
finish 1 "$header$prompt"

# 4. Ctrl-C while the program waits for more of the model stops it at once. The model's
# writer stays open until the program has ended: its end must not win the race.
start ctrl_c_while_reading fifo
printf 'timing 1, 1;\n' >&3
wait_until 10 has_taken "$dir/model.kel" || bad "the program did not take the first line"
pane_keys "$scenario" C-c
wait_until 10 has_ended || bad "Ctrl-C did not end the program"
finish 130 "$header"

# 5. Ctrl-C at the closing prompt stops it too, with the same status.
start ctrl_c_at_the_prompt 'timing 1, 1;
end;
'
if wait_until 10 has_prompt; then
  wait_until 10 is_waiting || bad "the program does not wait at the prompt"
  pane_keys "$scenario" C-c
else
  bad "no prompt"
fi
finish 130 "$header$report_and_run$prompt"

# 6. A console pipe closed while the model is echoed stops the program as the closed pipe
# would, but with the terminal restored.
long_echo="echo_on;"$'\n'
for ((k = 0; k < 3000; k++)); do long_echo+="[ a comment line that makes the echo long ]"$'\n'; done
start closed_console_pipe "${long_echo}end;"$'\n' pipe
finish 141 "$header    2: "  # the first 100 bytes

# 7. With --batch the closing prompt is written but never waits, even in a terminal.
start batch_never_waits 'timing 1, 1;
end;
' batch
finish 0 "$header$report_and_run$prompt"

[ "$failed" = 0 ] && echo "terminal session: all scenarios passed"
exit "$failed"
