#!/usr/bin/env bash
# The progress line of a long run without a console table: under tmux it shows steps done
# of the steps announced and a percentage, moves on, and is gone when the run ends; beside
# a console table it never shows; in a pipe it never shows, not even a carriage return.
#
# The runs are made long enough for any machine and stopped (Escape, SIGTERM) once the
# line has been seen, so nothing here depends on the speed of the program.
#
# Usage: progress_test.sh KELVOR. Exit status 77 (skipped) when tmux is missing.
set -u
kelvor=$(realpath "$1")
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: the progress line test is skipped (install tmux to run it)"
  exit 77
fi

work=$(mktemp -d)
sock="kelvor-progress-test-$$"
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() { tmx kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

fail=0
bad() { echo "FAIL ($scenario): $*"; fail=1; }

# A billion steps with a write statement only: minutes on any machine.
cat >"$work/write_only.kel" <<'EOF2'
timing 0.000001, 1000;
x = inta(-x): 1;
write(_T_, x): "x.dat": 100000000;
end;
EOF2
# The same run with a console table (a header and one row, then a long silence).
cat >"$work/with_table.kel" <<'EOF2'
timing 0.000001, 1000;
x = inta(-x): 1;
print(_T_, x): 100000000;
end;
EOF2

progress_re='[0-9]+ of 1000000000 steps +[0-9]+ %'

# start MODEL: runs the program in a fresh pane; its exit status goes to rc.txt.
start() {
  tmx kill-server 2>/dev/null
  rm -f "$work/rc.txt"
  tmx new-session -d -x 100 -y 30 \
    "cd '$work' && '$kelvor' $1; echo \$? >rc.txt; exec sleep 600"
}
pane() { tmx capture-pane -p; }
# wait_for REGEX SECONDS: true once the pane shows REGEX.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    pane | grep -Eq "$1" && return 0
    sleep 0.1
  done
  return 1
}

scenario="write only, in a terminal"
start write_only.kel
if wait_for "$progress_re" 60; then
  first=$(pane | grep -Eo "$progress_re")
  sleep 1.5
  second=$(pane | grep -Eo "$progress_re")
  [ -n "$second" ] && [ "$first" != "$second" ] || bad "the line did not move on: '$first', then '$second'"
  # The line stands on a line of its own, after the announcement.
  pane | grep -B1 -E "$progress_re" | head -1 | grep -q "This simulation requires 1000000000 iterations." \
    || bad "the line does not follow the announcement"
  tmx send-keys Escape
  wait_for "Press any key" 20 || bad "Escape did not end the run"
  sleep 0.3
  pane | grep -Eq "steps|%" && bad "the line was not erased: $(pane | grep -E 'steps|%')"
  pane | grep -q "^Press any key . . .$" || bad "the prompt does not stand alone on its line"
else
  bad "no progress line within 60 s: $(pane | tail -5)"
fi

scenario="with a console table, in a terminal"
start with_table.kel
wait_for "This simulation requires" 20 || bad "the run did not start"
sleep 2.5
pane | grep -Eq "steps|%" && bad "a progress line beside the table: $(pane | grep -E 'steps|%')"
tmx send-keys Escape
wait_for "Press any key" 20 || bad "Escape did not end the run"

scenario="write only, in a pipe"
cd "$work" || exit 1
"$kelvor" write_only.kel </dev/null >pipe.out 2>&1 &
pid=$!
sleep 2.5
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
[ "$status" = 143 ] || bad "exit status $status after SIGTERM, expected 143"
grep -q "This simulation requires 1000000000 iterations." pipe.out || bad "the run did not start"
if grep -q $'\r' pipe.out || grep -Eq "steps|%" pipe.out; then
  bad "progress in a pipe: $(od -c pipe.out | tail -5)"
fi

[ "$fail" = 0 ] && echo "progress line shown, moving and erased in a terminal; never beside a table or in a pipe"
exit $fail
