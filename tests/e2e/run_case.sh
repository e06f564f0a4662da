#!/usr/bin/env bash
# Runs one end-to-end case: the built program on the case's model in a fresh temporary
# folder, standard input from /dev/null or the case's bytes, no display; compares the
# console output, the exit status and the expected data files byte for byte.
#
# A case folder holds:
#   model.kel (and any other input files)  copied into the temporary folder
#   expected.out   the exact console output (a case whose check script judges the output
#                  itself, in .out and .err, may have none)
#   status         the expected exit status (0 when missing)
#   args           the command-line arguments, one line split at blanks, options before
#                  the model file (default: model.kel)
#   expected.err   the exact standard error (without it, standard error must be empty)
#   stdin          bytes for standard input (default: /dev/null)
#   files/         expected data files, compared by name
#   check          a bash script run last in the temporary folder, which holds the
#                  output as .out and .err; KELVOR_TOOLS names the folder of the test
#                  tools, KELVOR the program, KELVOR_TARGET the system (posix, windows)
#   posix_only     the case tests what only POSIX has (its text says what): a Windows
#                  build lists it but does not run it
set -u
kelvor=$1
case_dir=$2
tools=$(dirname "$kelvor")/tests

# shellcheck source=../lib/common.sh
. "$(dirname "$0")/../lib/common.sh"
make_work_folder
for f in "$case_dir"/*; do
  case $(basename "$f") in
    expected.out|expected.err|status|args|stdin|files|check|posix_only) ;;
    *) cp -r "$f" "$work/" ;;
  esac
done

args="model.kel"
[ -f "$case_dir/args" ] && args=$(cat "$case_dir/args")
input=/dev/null
[ -f "$case_dir/stdin" ] && input="$case_dir/stdin"
want_status=0
[ -f "$case_dir/status" ] && want_status=$(tr -d '[:space:]' < "$case_dir/status")

cd "$work"
# shellcheck disable=SC2086
env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$kelvor" $args <"$input" >"$work/.out" 2>"$work/.err"
status=$?

fail=0
if [ -f "$case_dir/expected.out" ] && ! cmp -s "$work/.out" "$case_dir/expected.out"; then
  echo "console output differs (- expected, + actual):"
  diff -u "$case_dir/expected.out" "$work/.out" | head -n 60 | cat -A
  fail=1
fi
if [ "$status" != "$want_status" ]; then
  echo "exit status $status, expected $want_status"
  fail=1
fi
if [ -f "$case_dir/expected.err" ]; then
  if ! cmp -s "$work/.err" "$case_dir/expected.err"; then
    echo "standard error differs (- expected, + actual):"
    diff -u "$case_dir/expected.err" "$work/.err" | head -n 60 | cat -A
    fail=1
  fi
elif [ -s "$work/.err" ]; then
  echo "standard error is not silent:"
  head -c 2000 "$work/.err"
  fail=1
fi
if [ -d "$case_dir/files" ]; then
  for f in "$case_dir"/files/*; do
    name=$(basename "$f")
    if [ ! -f "$work/$name" ]; then
      echo "data file $name was not written"
      fail=1
    elif ! cmp -s "$f" "$work/$name"; then
      echo "data file $name differs:"
      diff -u "$f" "$work/$name" | head -n 40 | cat -A
      fail=1
    fi
  done
fi
if [ -f "$case_dir/check" ]; then
  if ! KELVOR_TOOLS="$tools" KELVOR="$kelvor" bash "$case_dir/check"; then
    echo "check script failed"
    fail=1
  fi
fi
exit $fail
