#!/usr/bin/env bash
# Kelvor in a real terminal, a tmux pane: the closing prompt waits and answers to one key
# press, an arrow key never aborts reading while a lone Escape does, Ctrl-C stops reading
# and the prompt with status 130, a console pipe closed early stops it with 141, and after
# each of these the terminal is in the mode it had before (stty -a compared). Models that are still being written come through a FIFO,
# so that keys can be pressed while the program reads.
#
# Usage: terminal_test.sh KELVOR. Exit status 77 (skipped) when tmux is missing.
set -u
kelvor=$(realpath "$1")
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: the terminal session test is skipped (install tmux to run it)"
  exit 77
fi

work=$(mktemp -d)
sock="kelvor-terminal-test-$$"
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  exec 3>&- 2>/dev/null
  tmx kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail=0
bad() { echo "FAIL ($scenario): $*"; fail=1; }

# The pane's own command: the terminal mode before, the program with its output on the
# terminal (the prompt waits only where a person sees it; tmux copies what the pane shows
# into term.txt), the status, the mode after; rc.txt appears last. The pane ignores Ctrl-C
# itself, so that it outlives a program that stops on it.
cat >"$work/pane.sh" <<'EOF'
trap '' INT
cd "$1" || exit 1
for ((i = 0; i < 400; i++)); do [ -e go ] && break; sleep 0.05; done
stty -a >before.txt
if [ "${3:-}" = pipe ]; then
  # The console is a pipe that its reader closes early.
  "$2" model.kel 2>err.txt | head -c 100 >out.txt
  echo "${PIPESTATUS[0]}" >rc.tmp
else
  "$2" model.kel 2>err.txt
  echo $? >rc.tmp
fi
stty -a >after.txt
mv rc.tmp rc.txt
exec sleep 600
EOF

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

# wait_until SECONDS COMMAND...: true as soon as the command succeeds.
wait_until() {
  local limit=$(($1 * 20)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
# What the program said: on the terminal, without the carriage returns that the terminal
# puts before each line end.
said() { if [ -e "$dir/term.txt" ]; then tr -d '\r' <"$dir/term.txt" >"$dir/out.txt"; fi; }
has_prompt() { said; grep -qF 'Press any key' "$dir/out.txt" 2>/dev/null; }
is_over() { [ -e "$dir/rc.txt" ]; }

# start NAME MODEL [pipe]: a pane running the program; MODEL "fifo" makes model.kel a FIFO
# that this script holds open as descriptor 3; "pipe" sends the console into a pipe that
# is closed after 100 bytes.
start() {
  scenario=$1
  dir="$work/$1"
  mkdir -p "$dir"
  if [ "$2" = fifo ]; then mkfifo "$dir/model.kel"; else printf '%s' "$2" >"$dir/model.kel"; fi
  tmx new-session -d -s "$1" -x 100 -y 30 "exec bash $work/pane.sh $dir $kelvor ${3:-}"
  [ "${3:-}" = pipe ] || tmx pipe-pane -t "$1" "cat >>'$dir/term.txt'"
  touch "$dir/go"
  if [ "$2" = fifo ]; then exec 3>"$dir/model.kel"; fi
}

# finish STATUS EXPECTED-OUTPUT: the program ended with STATUS, said exactly what was
# expected, kept standard error silent and left the terminal as it found it.
finish() {
  exec 3>&- 2>/dev/null
  wait_until 10 is_over || { bad "the program did not end"; return; }
  local rc
  rc=$(cat "$dir/rc.txt")
  [ "$rc" = "$1" ] || bad "exit status $rc, expected $1"
  printf '%s' "$2" >"$dir/expected.txt"
  same_output() { said; cmp -s "$dir/expected.txt" "$dir/out.txt"; }
  wait_until 5 same_output || {
    bad "console output differs (- expected, + actual):"
    diff -u "$dir/expected.txt" "$dir/out.txt" | cat -A
  }
  [ -s "$dir/err.txt" ] && bad "standard error is not silent: $(head -c 300 "$dir/err.txt")"
  cmp -s "$dir/before.txt" "$dir/after.txt" || {
    bad "the terminal mode was not restored:"
    diff "$dir/before.txt" "$dir/after.txt"
  }
}

# 1. The prompt waits in key-by-key mode and one key press answers it.
start one_key_answers_the_prompt 'timing 1, 1;
end;
'
if wait_until 10 has_prompt; then
  sleep 0.5
  is_over && bad "the prompt did not wait for a key"
  mode=$(stty -a <"$(tmx display-message -p -t "$scenario" '#{pane_tty}')")
  grep -qw -- '-icanon' <<<"$mode" || bad "the terminal is not in non-canonical mode while waiting"
  grep -qw -- '-echo' <<<"$mode" || bad "the terminal still echoes while waiting"
  tmx send-keys -t "$scenario" x
else
  bad "no prompt"
fi
finish 0 "$header$report_and_run$prompt"

# 2. An arrow key (an escape sequence) pressed while the model is read is an ordinary key.
start arrow_key_does_not_abort fifo
printf 'timing 1, 1;\n' >&3
sleep 0.3
tmx send-keys -t "$scenario" Up
sleep 0.3
printf ';\nend;\n' >&3
exec 3>&-
if wait_until 10 has_prompt; then
  sleep 0.3
  is_over && bad "the prompt did not wait for a key"
  tmx send-keys -t "$scenario" x
else
  bad "no prompt"
fi
finish 0 "$header${report_and_run/2 lines/3 lines}$prompt"

# 3. A lone Escape pressed while the model is read ends the run at the next statement.
start lone_escape_aborts_reading fifo
printf 'timing 1, 1;\n' >&3
sleep 0.3
tmx send-keys -t "$scenario" Escape
sleep 0.3
printf ';\nend;\n' >&3
exec 3>&-
if wait_until 10 has_prompt; then
  sleep 0.3
  is_over && bad "the prompt did not wait for a key"
  tmx send-keys -t "$scenario" x
else
  bad "no prompt"
fi
finish 1 "$header$prompt"

# 4. Ctrl-C while the program waits for more of the model stops it at once. The model's
# writer stays open until the program has ended: its end must not win the race.
start ctrl_c_while_reading fifo
printf 'timing 1, 1;\n' >&3
sleep 0.5
tmx send-keys -t "$scenario" C-c
wait_until 10 is_over
finish 130 "$header"

# 5. Ctrl-C at the closing prompt stops it too, with the same status.
start ctrl_c_at_the_prompt 'timing 1, 1;
end;
'
if wait_until 10 has_prompt; then
  sleep 0.3
  tmx send-keys -t "$scenario" C-c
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

[ $fail = 0 ] && echo "terminal session: all scenarios passed"
exit $fail
