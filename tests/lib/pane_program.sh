#!/usr/bin/env bash
# The command of a pane that pane_run (tmux.sh) opens: pane_program.sh DIR KELVOR [pipe|batch].
# Keeps the terminal's mode before and after, the program's output, process number and
# exit status in files of DIR; rc.txt appears last. The pane ignores Ctrl-C itself, so
# that it outlives a program that stops on it.
trap '' INT
cd "$1" || exit 1
stty -a >before.txt
if [ "${3:-}" = pipe ]; then
  # The console is a pipe that its reader closes early.
  bash -c 'echo $$ >pid.txt; exec "$0" model.kel' "$2" 2>err.txt | head -c 100 >out.txt
  echo "${PIPESTATUS[0]}" >rc.tmp
elif [ "${3:-}" = batch ]; then
  bash -c 'echo $$ >pid.txt; exec "$0" --batch model.kel' "$2" >out.txt 2>err.txt
  echo $? >rc.tmp
else
  bash -c 'echo $$ >pid.txt; exec "$0" model.kel' "$2" >out.txt 2>err.txt
  echo $? >rc.tmp
fi
stty -a >after.txt
mv rc.tmp rc.txt
exec sleep 600
