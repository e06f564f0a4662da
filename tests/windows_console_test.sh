#!/usr/bin/env bash
# The Windows program in a console (wine's console on a pseudo-terminal made by script):
# the closing prompt waits for a key typed there and the key answers it; the pointer
# arrow under an error reaches the console as the character it is; Ctrl-C in the
# middle of a long run stops it with status 130, its data file holding whole rows.
# Skipped when script(1) is missing.
set -u
kelvor=$1
command -v script >/dev/null || exit 77
. "$(dirname "$0")/lib/common.sh"
make_work_folder
cd "$work" || exit 1

# console KEYS-SCRIPT MODEL: runs the program on MODEL in a console, typing what
# KEYS-SCRIPT (bash) prints; the console's bytes go to console.txt. Returns the status.
console() {
  { eval "$1"; } | LC_ALL=C.UTF-8 timeout 60 script -qfec "'$kelvor' $2" /dev/null >console.txt
}

scenario="the closing prompt"
printf 'timing 1, 2;\nx = _T_;\nprint(x);\nend;\n' >short.kel
console 'sleep 2; printf x; sleep 1' short.kel
status=$?
[ "$status" = 0 ] || bad "status $status, expected 0 (the prompt not answered?)"
grep -q 'Press any key \. \. \.' console.txt || bad "no closing prompt"

scenario="UTF-8 in the console"
printf 'echo_on;\nx = 1;\ny = x +;\nend;\n' >error.kel
console 'sleep 2; printf x; sleep 1' error.kel
status=$?
[ "$status" = 1 ] || bad "status $status, expected 1"
grep -q $'\xe2\x86\x91' console.txt || bad "no pointer arrow (U+2191) under the error"

scenario="Ctrl-C mid-run"
printf 'timing 1, 1e9;\nx = _T_;\nwrite(x): "rows.dat";\nend;\n' >long.kel
console 'wait_until 20 test -s rows.dat; sleep 0.5; printf "\003"; sleep 3' long.kel
status=$?
[ "$status" = 130 ] || bad "status $status, expected 130"
[ -s rows.dat ] || bad "no rows"
[ "$(tail -c 1 rows.dat | od -An -c | tr -d ' ')" = '\n' ] || bad "the last row is cut"
grep -q 'Press any key' console.txt && bad "the prompt was shown"
exit $failed
