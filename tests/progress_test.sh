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
# shellcheck source=lib/tmux.sh
. "$(dirname "$0")/lib/tmux.sh"
tmux_server "progress line"
make_work_folder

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

# start MODEL: runs the program in a fresh pane, the only one; its exit status goes to
# rc.txt.
start() {
  tmx kill-server 2>/dev/null
  rm -f "$work/rc.txt"
  pane_open run "cd '$work' && '$kelvor' $1; echo \$? >rc.txt; exec sleep 600"
}
pane() { pane_text run; }
# shows REGEX: the pane shows REGEX now.
shows() { pane_shows run "$1"; }
# The line first shows a second into the run; the checks that it never shows watch for
# longer than that.
watch_seconds=2.5

scenario="write only, in a terminal"
start write_only.kel
if wait_until 60 shows "$progress_re"; then
  first=$(pane | grep -Eo "$progress_re")
  second=""
  moved_on() { second=$(pane | grep -Eo "$progress_re") && [ "$first" != "$second" ]; }
  wait_until 20 moved_on || bad "the line did not move on: '$first', then '$second'"
  # The line stands on a line of its own, after the announcement.
  pane | grep -B1 -E "$progress_re" | head -1 | grep -q "This simulation requires 1000000000 iterations." \
    || bad "the line does not follow the announcement"
  pane_keys run Escape
  wait_until 20 shows "Press any key" || bad "Escape did not end the run"
  never_within 0.3 shows "steps|%" || bad "the line was not erased: $(pane | grep -E 'steps|%')"
  pane | grep -q "^Press any key . . .$" || bad "the prompt does not stand alone on its line"
else
  bad "no progress line within 60 s: $(pane | tail -5)"
fi

scenario="with a console table, in a terminal"
start with_table.kel
wait_until 20 shows "This simulation requires" || bad "the run did not start"
never_within "$watch_seconds" shows "steps|%" || bad "a progress line beside the table: $(pane | grep -E 'steps|%')"
pane_keys run Escape
wait_until 20 shows "Press any key" || bad "Escape did not end the run"

scenario="write only, in a pipe"
cd "$work" || exit 1
"$kelvor" write_only.kel </dev/null >pipe.out 2>&1 &
pid=$!
announced() { grep -q "This simulation requires 1000000000 iterations." pipe.out; }
wait_until 20 announced
# Whatever the program writes to the pipe in that time reaches the file only as it ends.
sleep "$watch_seconds"
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
[ "$status" = 143 ] || bad "exit status $status after SIGTERM, expected 143"
announced || bad "the run did not start"
if grep -q $'\r' pipe.out || grep -Eq "steps|%" pipe.out; then
  bad "progress in a pipe: $(od -c pipe.out | tail -5)"
fi

[ "$failed" = 0 ] && echo "progress line shown, moving and erased in a terminal; never beside a table or in a pipe"
exit "$failed"
