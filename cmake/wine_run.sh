#!/bin/sh
# Runs a Windows program under wine the way the tests need it: headless (no display;
# a console program needs none), nothing of wine's own on standard error, no offer to
# install Mono or Gecko, in the wine prefix PREFIX. The prefix is made at the first
# run, quietly and once however many runs start together, since making it prints
# wine's notes on standard error, which a test would take for the program's.
#
# With KELVOR_WINE_DISPLAY=DIR and DISPLAY set, the program runs on that X display
# instead (the plot window's tests), in a prefix of that display's own in DIR, copied
# from PREFIX: wine's desktop stays on the display of the program that started it, so
# a prefix whose programs ran headless never shows a window.
#
# Usage: wine_run.sh PREFIX PROGRAM.exe [ARGUMENT]...
set -u
prefix=$1
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# made PREFIX COMMAND...: runs COMMAND to make PREFIX, once, unless it is made already.
made() {
  made_prefix=$1
  shift
  [ -f "$made_prefix/.made" ] && return 0
  mkdir -p "$(dirname "$made_prefix")"
  (
    flock 9
    if [ ! -f "$made_prefix/.made" ]; then
      "$@" && touch "$made_prefix/.made"
    fi
  ) 9>"$made_prefix.lock"
}
boot() {
  env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$prefix" wineboot --init >/dev/null 2>&1 &&
    WINEPREFIX="$prefix" wineserver --wait
}
made "$prefix" boot

if [ -n "${KELVOR_WINE_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then
  display_prefix=$KELVOR_WINE_DISPLAY/x11$(printf '%s' "$DISPLAY" | tr -c '0-9A-Za-z' '_')
  # The users' Temp folders are left out: the suite's programs make and remove folders
  # there all the while, which a copy would find gone half way.
  copy() {
    rm -rf "$display_prefix" && mkdir -p "$display_prefix" &&
      tar -C "$prefix" --exclude=./.made --exclude='./drive_c/users/*/Temp/*' --ignore-failed-read \
        --warning=no-failed-read --warning=no-file-changed --warning=no-file-removed -cf - . |
      tar -C "$display_prefix" -xf -
  }
  made "$display_prefix" copy
  prefix=$display_prefix
else
  unset DISPLAY
fi
unset WAYLAND_DISPLAY
export WINEPREFIX="$prefix"
exec wine "$@"
