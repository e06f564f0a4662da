#!/usr/bin/env bash
# The plot window on a virtual X server (Xvfb): the window shows, pixel for pixel, the
# picture that the same model saves as a PNG file without a display, and its keys work:
#   1. a model that ends: the closing prompt is in the window; a key ends it with status 0;
#   2. a model that never ends: Escape in the window stops it, the prompt follows in the
#      window, a key ends it with status 1;
#   3. a display that cannot be reached: the PNG file as without a display;
#   4. --no-window with the display reachable: no window, the picture in the file that
#      --png names, and the program ends without a key;
#   5. closing the window in the middle of a run stops it as Escape does and answers the
#      closing prompt: the window goes and the program ends, status 1 (needs the
#      close_window tool, built where Xlib's headers are);
#   6. the display server ending in the middle of a run stops it as a fatal error would:
#      status 1, standard error silent, the data file whole rows (not for a Windows
#      build: under wine the X connection is wine's, and a Windows desktop never goes
#      away under a program);
#   7. --batch with the display reachable: no window, the picture saved as without one;
#   8. --png FILE with a window: the picture is saved when the closing prompt is drawn,
#      before the key, as it would be off-screen;
#   9. an X server that refuses the connection (its cookie unknown): the picture saved,
#      and Xlib's complaint kept off standard error (needs xauth);
#  10. the console a terminal (script's): while the window waits for its key, the console
#      shows the prompt too.
# The window's title names the model file.
# A Windows build runs under wine (cmake/wine_run.sh), each display in a wine prefix of
# its own in the work folder, since wine's desktop keeps the display it started on.
# Skipped (status 77) where Xvfb, xdotool or ImageMagick's import is missing, or where the
# SDL2 library cannot be loaded. Waits are polls with generous limits, never fixed sleeps.
set -u
kelvor=$(realpath "$1")
probe=$(realpath "$2")
close_window=${3:+$(realpath "$3")}

for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (Debian: xvfb, xdotool, imagemagick)"
    exit 77
  fi
done

# shellcheck source=lib/common.sh
. "$(dirname "$0")/lib/common.sh"
poll_every=0.2  # a try may take a screenshot
make_work_folder
export KELVOR_WINE_DISPLAY="$work/wine"
# Their wine servers end before the folder goes.
at_exit 'for p in "$work"/wine/*/; do [ -d "$p" ] && WINEPREFIX="$p" wineserver -k 2>/dev/null; done'
xvfb_pid=""
xvfb2_pid=""
xvfb3_pid=""
kelvor_pid=""
at_exit '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null'
at_exit '[ -n "$xvfb2_pid" ] && kill "$xvfb2_pid" 2>/dev/null && wait "$xvfb2_pid" 2>/dev/null'
at_exit '[ -n "$xvfb3_pid" ] && kill "$xvfb3_pid" 2>/dev/null && wait "$xvfb3_pid" 2>/dev/null'
# A program that the script leaves behind is ended whatever state it is in.
at_exit '[ -n "$kelvor_pid" ] && kill -KILL "$kelvor_pid" 2>/dev/null'

fail() {
  echo "FAILED: $*"
  for f in "$work"/*/console "$work"/*/errors; do
    [ -s "$f" ] && { echo "--- $f"; head -c 3000 "$f"; }
  done
  exit 1
}

# Every call to an X tool is bounded, so that a hung server fails the test.
x_tool() { timeout 20 "$@"; }

# A server of its own on a display number it chooses itself; 1280 x 1024 gives the window
# a scale of 2, which the comparisons undo. -noreset: a server that resets as its last
# client leaves may drop a client that connects meanwhile (the program then draws
# off-screen, or waits on it for ever), and here clients come and go all the time.
Xvfb -noreset -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_chosen() { [ -s "$work/display" ] && grep -q '[0-9]' "$work/display"; }
wait_until 30 display_chosen || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
unset WAYLAND_DISPLAY  # the window must open here, not on the desktop of whoever runs the test
wait_until 30 x_tool xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no X server at $DISPLAY"

window=""
find_window() { window=$(x_tool xdotool search --name '^model\.kel - Kelvor$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
running() { kill -0 "$kelvor_pid" 2>/dev/null; }
shot() { x_tool import -window "$window" "$1" 2>/dev/null; }
shows() { shot "$2" && "$probe" same "$1" "$2" >"$2.diff"; }
prompt_shown() { shot "$1" && "$probe" text "$1" 0 459 15 "Press any key ..." >/dev/null; }

# Starts kelvor on the model in folder $1 with the display; waits for its window. The
# window either shows or the screen goes off-screen, which creates model.png when it
# opens: the wait ends on either, however loaded the machine, within a generous limit.
# Once a window has opened, going off-screen is a fault, no longer a reason to skip.
windows_open=no
start_in_window() {
  cd "$work/$1" || exit 1
  "$kelvor" model.kel </dev/null >console 2>errors &
  kelvor_pid=$!
  window=""
  window_or_not() { find_window || [ -e model.png ] || ! running; }
  wait_until 300 window_or_not || fail "$1: neither a window nor a picture file after 300 s"
  if [ -n "$window" ]; then
    windows_open=yes
    return 0
  fi
  if [ $windows_open = no ] && { grep -q '^Plot saved as' console || [ -e model.png ]; }; then
    echo "SKIPPED ($1): no window opened (the SDL2 library could not be loaded or the display refused it)"
    head -c 300 errors
    exit 77
  fi
  fail "$1: kelvor showed no window"
}

# Sends a key to the window the way a keyboard would.
press() {
  x_tool xdotool windowfocus --sync "$window" >/dev/null 2>&1
  x_tool xdotool key "$1"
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

# 5. Closing the window while the model runs.
if [ -n "$close_window" ]; then
  mkdir "$work/close"
  cp "$work/escape/model.kel" "$work/close/"
  start_in_window close
  wait_until 60 legend_shown "$work/close/running.png" || fail "close: the first step never showed"
  x_tool "$close_window" "$window" || fail "close: the window could not be asked to close"
  ended_with 1
  console_of 5 1000000000000 >expected
  cmp -s expected console || fail "close: console output differs: $(diff expected console)"
  find_window && fail "close: the window is still there"
else
  echo "note: close_window was not built (no Xlib headers); closing the window is not tried"
fi

# 6. The display server ends in the middle of a run: a server of its own, killed.
if [ "${KELVOR_TARGET:-posix}" = windows ]; then
  echo "window shows the PNG's picture and answers to keys, and closes"
  exit 0
fi
Xvfb -noreset -displayfd 4 -nolisten tcp -screen 0 1280x1024x24 4>"$work/display2" >"$work/xvfb2.log" 2>&1 &
xvfb2_pid=$!
second_display() { [ -s "$work/display2" ] && grep -q '[0-9]' "$work/display2"; }
wait_until 30 second_display || fail "the second Xvfb did not start: $(cat "$work/xvfb2.log")"
main_display=$DISPLAY
export DISPLAY=":$(tr -dc '0-9' <"$work/display2")"
wait_until 30 x_tool xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no X server at $DISPLAY"
mkdir "$work/lost"
cat >"$work/lost/model.kel" <<'EOF'
timing 0.001, 1e9;
v = _T_;
write(_T_, v): "rows.dat": 10;
plot(_T_, v): 0, 10, -1, 1;
end;
EOF
start_in_window lost
rows_written() { [ "$(stat -c %s rows.dat 2>/dev/null || echo 0)" -gt 100000 ]; }
wait_until 60 rows_written || fail "lost: the data file does not grow"
kill "$xvfb2_pid"
wait "$xvfb2_pid" 2>/dev/null
xvfb2_pid=""
ended_with 1
console_of 5 1000000000000 >expected
cmp -s expected console || fail "lost: console output differs: $(diff expected console)"
awk 'NR == 1 { if ($0 != "Kelvor v1.1") exit 1; next }
     NR == 2 { if ($0 != "") exit 1; next }
     NR == 3 { if ($0 != sprintf("%-19s%-19s", "_T_", "v")) exit 1; next }
     { t = (NR - 4) * 0.01; if ($0 != sprintf("%- 17.9E  %- 17.9E  ", t, t)) exit 1 }' rows.dat ||
  fail "lost: the data file is not whole rows: $(tail -c 100 rows.dat)"
[ "$(tail -c 1 rows.dat | od -An -c | tr -d ' ')" = '\n' ] || fail "lost: the data file ends in a cut row"
export DISPLAY=$main_display

# 7. --batch with the display reachable: nobody looks at a window, so none opens, and the
# picture is saved.
mkdir "$work/batch"
cp "$work/png/model.kel" "$work/batch/"
cd "$work/batch" || exit 1
timeout 120 "$kelvor" --batch model.kel </dev/null >console 2>errors
status=$?
[ "$status" = 0 ] || fail "--batch: exit status $status"
[ -s errors ] && fail "--batch: standard error is not silent"
{ console_of 6 200; echo 'Plot saved as "model.png".'; } >expected
cmp -s expected console || fail "--batch: console output differs: $(diff expected console)"
"$probe" same "$work/png/model.png" model.png || fail "--batch: another picture"

# 8. --png with a window: the window shows the plot, and the picture is in the file once
# the prompt is drawn, before the key.
mkdir "$work/png_window"
cp "$work/png/model.kel" "$work/png_window/"
cd "$work/png_window" || exit 1
"$kelvor" --png curves.png model.kel </dev/null >console 2>errors &
kelvor_pid=$!
window=""
wait_until 300 find_window || fail "--png: no window"
saved() { grep -q '^Plot saved as "curves.png".$' console; }
wait_until 60 saved || fail "--png: the picture was not saved while the window waits"
running || fail "--png: kelvor ended before the closing key"
"$probe" same "$work/png/model.png" curves.png || fail "--png: another picture"
press space
ended_with 0
{ console_of 6 200; echo 'Plot saved as "curves.png".'; } >expected
cmp -s expected console || fail "--png: console output differs: $(diff expected console)"

# 10. A terminal as the console (script's pseudo-terminal, its input a FIFO this script
# holds open): the prompt on the console while the window waits, and a key in the window
# ends the program.
if command -v script >/dev/null; then
  mkdir "$work/terminal"
  cp "$work/png/model.kel" "$work/terminal/"
  cd "$work/terminal" || exit 1
  mkfifo input
  script -qfec "$(printf '%q' "$kelvor") model.kel 2>errors" typescript <input >/dev/null &
  kelvor_pid=$!
  exec 5>input
  window=""
  wait_until 300 find_window || fail "terminal: no window"
  prompted() { grep -q 'Press any key \. \. \.' typescript; }
  wait_until 60 prompted || fail "terminal: the console shows no prompt while the window waits"
  running || fail "terminal: kelvor ended before the closing key"
  press space
  ended_with 0
  exec 5>&-
else
  echo "note: script(1) is missing; the console's prompt beside the window is not tried"
fi

# 9. A server that wants a cookie the program does not have.
if command -v xauth >/dev/null && command -v mcookie >/dev/null; then
  n=1100
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  x_tool xauth -f "$work/cookie" add ":$n" . "$(mcookie)" >/dev/null 2>&1
  Xvfb ":$n" -auth "$work/cookie" -noreset -nolisten tcp -screen 0 1280x1024x24 >"$work/xvfb3.log" 2>&1 &
  xvfb3_pid=$!
  wait_until 30 x_tool env XAUTHORITY="$work/cookie" DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 ||
    fail "the third Xvfb did not start: $(cat "$work/xvfb3.log")"
  mkdir "$work/refused"
  cp "$work/png/model.kel" "$work/refused/"
  cd "$work/refused" || exit 1
  XAUTHORITY=/dev/null DISPLAY=":$n" timeout 120 "$kelvor" --errors=gnu model.kel </dev/null >console 2>errors
  status=$?
  [ "$status" = 0 ] || fail "refused: exit status $status"
  [ -s errors ] && fail "refused: standard error is not silent: $(head -c 300 errors)"
  { console_of 6 200; echo 'Plot saved as "model.png".'; } >expected
  cmp -s expected console || fail "refused: console output differs: $(diff expected console)"
else
  echo "note: xauth or mcookie is missing; a server refusing the connection is not tried"
fi

echo "window shows the PNG's picture and answers to keys, closes, and outlives its display"
