#!/bin/sh
# Runs a Windows program under wine the way the tests need it: headless (no display;
# a console program needs none), nothing of wine's own on standard error, no offer to
# install Mono or Gecko, in the wine prefix PREFIX. The prefix is made at the first
# run, quietly and once however many runs start together, since making it prints
# wine's notes on standard error, which a test would take for the program's.
#
# Usage: wine_run.sh PREFIX PROGRAM.exe [ARGUMENT]...
set -u
prefix=$1
shift
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.made" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.made" ]; then
      wineboot --init >/dev/null 2>&1 && wineserver --wait && touch "$prefix/.made"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
