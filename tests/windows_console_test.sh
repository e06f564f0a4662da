#!/usr/bin/env bash
# The Windows program in a console (wine's console on a pseudo-terminal made by script):
# the closing prompt waits for a key typed there and the key answers it; the pointer
# arrow under an error reaches the console as the character it is; Ctrl-C in the
# middle of a long run stops it with status 130, its data file holding whole rows. A
# message that ends the program at its start waits for a key in a console of the
# program's own (wine gives one to the program it starts, as Explorer does) and not in
# a console shared with a shell (cmd). /? is --help.
# Skipped when script(1) is missing.
#
# Usage: windows_console_test.sh RUN_KELVOR KELVOR.EXE EMULATOR...
#   RUN_KELVOR runs the program under the emulator; EMULATOR... KELVOR.EXE runs it too,
#   and EMULATOR... cmd /c KELVOR.EXE runs it from a shell of its console.
set -u
kelvor=$1
exe=$2
shift 2
emulator=("$@")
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

# shows WORD: console.txt shows WORD, once the console's cursor moves are taken out of
# it (wine's console may draw the text a character at a time, a blank as a move).
shows() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' console.txt | grep -q "$1"; }

# held WORD ARGS...: runs the program with ARGS in a console of its own; once the console
# shows WORD, the message's last, the file "typed" is made and a key typed. The program
# must end with status 2 after that key, not before it.
held() {
  local expected=$1
  shift
  rm -f typed after rc
  {
    wait_until 30 shows "$expected"
    touch typed
    printf x
    wait_until 30 test -e rc
  } | LC_ALL=C.UTF-8 timeout 60 script -qfec "$(printf '%q ' "$kelvor" "$@")"'; echo $? >rc; [ -e typed ] && touch after' /dev/null >console.txt
  shows "$expected" || bad "${*:-no argument}: the console shows no \"$expected\""
  [ -e after ] || bad "${*:-no argument}: ended before the key"
  [ "$(cat rc 2>/dev/null)" = 2 ] || bad "${*:-no argument}: status $(cat rc 2>/dev/null), expected 2"
}

scenario="a console of the program's own holds the message"
held 'options\.'
held 'directory' missing.kel
held 'options\.' --no-such-option model.kel

scenario="a console shared with a shell does not hold the message"
rm -f rc waited
printf '%q ' "${emulator[@]}" cmd /c "Z:${exe//\//\\}" >shared.sh
echo '; echo $? >rc' >>shared.sh
# No key is ever typed: the program must end by itself.
{ wait_until 30 test -e rc || touch waited; } | LC_ALL=C.UTF-8 timeout 60 script -qfec "bash shared.sh" /dev/null >console.txt
shows specified || bad "no \"No input file specified!\""
[ -e waited ] && bad "the program waited for a key"
[ "$(cat rc 2>/dev/null)" = 2 ] || bad "status $(cat rc 2>/dev/null), expected 2 (waited for a key?)"

scenario="/? is --help"
"$kelvor" --help </dev/null >help.txt 2>&1
"$kelvor" '/?' </dev/null >slash.txt 2>&1
status=$?
[ "$status" = 0 ] || bad "status $status, expected 0"
cmp -s help.txt slash.txt || bad "not the help: $(head -n 3 slash.txt)"
"$kelvor" -- '/?' </dev/null >after_dashes.txt 2>&1
status=$?
[ "$status" = 2 ] || bad "after --: status $status, expected 2"
grep -q 'Cannot open input file "/?"' after_dashes.txt || bad "after --: $(cat after_dashes.txt)"
exit $failed
