#!/usr/bin/env bash
# The plot window on a virtual X server (Xvfb): the window shows, pixel for pixel, the
# picture that the same model saves as a PNG file without a display, and its keys work:
#   1. a model that ends: the closing prompt is in the window; a key ends it with status 0;
#   2. a model that never ends: Escape in the window stops it, the prompt follows in the
#      window, a key ends it with status 1;
#   3. a display that cannot be reached: the PNG file as without a display.
# Skipped (status 77) where Xvfb, xdotool or ImageMagick's import is missing, or where the
# SDL2 library cannot be loaded. Waits are polls with generous limits, never fixed sleeps.
set -u
kelvor=$1
probe=$2

for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (Debian: xvfb, xdotool, imagemagick)"
    exit 77
  fi
done

# shellcheck source=lib/common.sh
. "$(dirname "$0")/lib/common.sh"
poll_every=0.5  # a try takes a screenshot
make_work_folder
xvfb_pid=""
kelvor_pid=""
at_exit '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null'
at_exit '[ -n "$kelvor_pid" ] && kill "$kelvor_pid" 2>/dev/null'

fail() {
  echo "FAILED: $*"
  for f in "$work"/*/console "$work"/*/errors; do
    [ -s "$f" ] && { echo "--- $f"; head -c 3000 "$f"; }
  done
  exit 1
}

# A server of its own on a display number it chooses itself; 1280 x 1024 gives the window
# a scale of 2, which the comparisons undo.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_chosen() { [ -s "$work/display" ] && grep -q '[0-9]' "$work/display"; }
wait_until 30 display_chosen || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
unset WAYLAND_DISPLAY  # the window must open here, not on the desktop of whoever runs the test
wait_until 30 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no X server at $DISPLAY"

window=""
find_window() { window=$(xdotool search --name '^Kelvor$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
running() { kill -0 "$kelvor_pid" 2>/dev/null; }
shot() { import -window "$window" "$1" 2>/dev/null; }
shows() { shot "$2" && "$probe" same "$1" "$2" >"$2.diff"; }
prompt_shown() { shot "$1" && "$probe" text "$1" 0 459 15 "Press any key ..." >/dev/null; }

# Starts kelvor on the model in folder $1 with the display; waits for its window.
start_in_window() {
  cd "$work/$1" || exit 1
  "$kelvor" model.kel </dev/null >console 2>errors &
  kelvor_pid=$!
  window=""
  window_or_end() { find_window || ! running; }
  wait_until 60 window_or_end || fail "$1: no window appeared"
  [ -n "$window" ] && return 0
  if grep -q '^Plot saved as' console; then
    echo "SKIPPED: no window opened (the SDL2 library could not be loaded)"
    exit 77
  fi
  fail "$1: kelvor ended without a window"
}

# Sends a key to the window the way a keyboard would.
press() {
  xdotool windowfocus --sync "$window" >/dev/null 2>&1
  xdotool key "$1"
}

# Waits for kelvor to end; checks its status and that standard error stayed silent.
ended_with() {
  wait_until 60 eval '! running' || fail "kelvor did not end after the key"
  wait "$kelvor_pid"
  local status=$?
  kelvor_pid=""
  [ "$status" = "$1" ] || fail "exit status $status, expected $1"
  [ -s errors ] && fail "standard error is not silent"
  return 0
}

# The console output of a model of $1 lines whose run announces $2 iterations.
console_of() {
  printf '\n%s\n\n%s\n\n%s\n\n\n%s\n%s\n\n\n%s\n' "Kelvor v1.1" \
    "Number of user identifiers allowed: 598" 'Reading input file "model.kel" . . .' \
    "$1 lines in input file  -  Successfully read in." "Beginning simulation." \
    "This simulation requires $2 iterations."
}

# 1. The picture of a model that ends, first as a PNG file without a display.
mkdir "$work/png" "$work/window"
cat >"$work/png/model.kel" <<'EOF'
timing 0.05, 10;
u = 2 * _T_;
v = sin(_T_);
w = cos(u);
plot(_T_, v, -w): 0, 10, -1.5, 1.5;
end;
EOF
cp "$work/png/model.kel" "$work/window/"
(cd "$work/png" && env -u DISPLAY -u WAYLAND_DISPLAY "$kelvor" model.kel </dev/null >console 2>errors)
[ -f "$work/png/model.png" ] || fail "the run without a display saved no picture"

start_in_window window
wait_until 60 shows "$work/png/model.png" "$work/window/shot.png" ||
  fail "the window does not show the picture of the PNG file: $(head -n 12 "$work/window/shot.png.diff")"
running || fail "kelvor ended before the closing key"
press space
ended_with 0
console_of 6 200 >expected
cmp -s expected console || fail "console output differs: $(diff expected console)"
[ -e model.png ] && fail "a window run saved a PNG file too"

# 2. A model that would run for ages: Escape in the window stops it.
mkdir "$work/escape"
cat >"$work/escape/model.kel" <<'EOF'
timing 0.001, 1e9;
v = sin(_T_);
w = 0.5;
plot(_T_, v, w): 0, 10, -1, 1;
end;
EOF
start_in_window escape
legend_shown() { shot "$1" && "$probe" text "$1" 0 0 10 "v" >/dev/null; }
wait_until 60 legend_shown "$work/escape/running.png" || fail "the first step never showed"
prompt_shown "$work/escape/running.png" && fail "the prompt is shown before the run ended"
press Escape
wait_until 60 prompt_shown "$work/escape/stopped.png" || fail "no prompt in the window after Escape"
running || fail "kelvor ended before the closing key"
press space
ended_with 1
console_of 5 1000000000000 >expected
cmp -s expected console || fail "console output differs: $(diff expected console)"

# 3. A display that is named but cannot be reached: the picture goes to the PNG file, and
# standard error stays silent.
mkdir "$work/unreachable"
cp "$work/png/model.kel" "$work/unreachable/"
n=1000
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
cd "$work/unreachable" || exit 1
DISPLAY=":$n" timeout 120 "$kelvor" model.kel </dev/null >console 2>errors
status=$?
[ "$status" = 0 ] || fail "unreachable display: exit status $status"
[ -s errors ] && fail "unreachable display: standard error is not silent"
{ console_of 6 200; echo 'Plot saved as "model.png".'; } >expected
cmp -s expected console || fail "unreachable display: console output differs: $(diff expected console)"
"$probe" same "$work/png/model.png" model.png || fail "unreachable display: another picture"

# 4. --no-window with the display reachable: no window, the picture in the file --png
# names, and the program ends without a key.
mkdir "$work/no_window"
cp "$work/png/model.kel" "$work/no_window/"
cd "$work/no_window" || exit 1
timeout 120 "$kelvor" --no-window --png curves.png model.kel </dev/null >console 2>errors
status=$?
[ "$status" = 0 ] || fail "--no-window: exit status $status"
[ -s errors ] && fail "--no-window: standard error is not silent"
{ console_of 6 200; echo 'Plot saved as "curves.png".'; } >expected
cmp -s expected console || fail "--no-window: console output differs: $(diff expected console)"
"$probe" same "$work/png/model.png" curves.png || fail "--no-window: another picture"
[ -e model.png ] && fail "--no-window: a picture named after the model too"

echo "window shows the PNG's picture and answers to keys"
