#!/usr/bin/env bash
# The command of a pane that pane_run (tmux.sh) opens:
#   pane_program.sh DIR KELVOR CONSOLE [OPTION...]
# runs KELVOR [OPTION...] model.kel in DIR with the pane's terminal as standard input.
# CONSOLE is where its standard output goes: "file" (out.txt); "terminal" (the pane
# itself, which tmux copies into term.txt; the program starts once DIR/go shows that the
# copy has begun); "pipe" (a pipe whose reader closes it after 100 bytes, into out.txt).
# Keeps the terminal's mode before and after, standard error, the process number and the
# exit status in files of DIR; rc.txt appears last. The pane catches Ctrl-C itself, so
# that it outlives a program that stops on it; caught, not ignored, so that the program
# starts with Ctrl-C's default (a signal ignored at start stays ignored).
trap : INT
cd "$1" || exit 1
kelvor=$2
console=$3
shift 3
if [ "$console" = terminal ]; then
  for ((i = 0; i < 600; i++)); do
    [ -e go ] && break
    sleep 0.05
  done
fi
stty -a >before.txt
run() { bash -c 'echo $$ >pid.txt; exec "$@"' pane_program "$kelvor" "$@" model.kel; }
case $console in
  pipe)
    run "$@" 2>err.txt | head -c 100 >out.txt
    echo "${PIPESTATUS[0]}" >rc.tmp
    ;;
  terminal)
    run "$@" 2>err.txt
    echo $? >rc.tmp
    ;;
  *)
    run "$@" >out.txt 2>err.txt
    echo $? >rc.tmp
    ;;
esac
stty -a >after.txt
mv rc.tmp rc.txt
exec sleep 600
