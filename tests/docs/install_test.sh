#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses what was installed: the program
# runs an installed example in a folder of its own, the man page renders, the Vim files
# are in place. KELVOR_EMULATOR, when set, is the command that runs the build's programs
# (a cross build: qemu-user, wine).
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "cmake --install failed"; }

program=${KELVOR_PROGRAM:-kelvor}  # kelvor.exe on Windows
for f in bin/$program share/man/man1/kelvor.1 share/doc/kelvor/language.md \
         share/doc/kelvor/examples/first_order_lag.kel share/doc/kelvor/examples/van_der_pol.kel \
         share/vim/vimfiles/syntax/kel.vim share/vim/vimfiles/ftdetect/kel.vim \
         share/vim/vimfiles/ftplugin/kel.vim; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
[ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
read -r -a emulator <<<"${KELVOR_EMULATOR:-}"
# A Windows program looks for SDL2.dll in its own folder: that folder is the whole program.
if [[ $program == *.exe ]] &&
   "${emulator[@]}" "$prefix/bin/$program" --version </dev/null | grep -q 'SDL2 compiled in'; then
  [ -f "$prefix/bin/SDL2.dll" ] || fail "bin/SDL2.dll was not installed beside $program"
fi

mkdir "$work/run" && cd "$work/run" || exit 1
cp "$prefix/share/doc/kelvor/examples/van_der_pol.kel" .
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "${emulator[@]}" "$prefix/bin/$program" van_der_pol.kel </dev/null 2>&1)
status=$?
[ "$status" = 0 ] || { echo "$out"; fail "the installed example ended with status $status"; }
grep -q "Successfully read in." <<<"$out" || { echo "$out"; fail "the installed example was not read in"; }
# 30 s in steps of 0.001, a row every 50 steps: title, blank, names and 601 rows.
[ -f van_der_pol.dat ] || fail "the installed example wrote no data file"
[ "$(wc -l < van_der_pol.dat)" = 604 ] || fail "van_der_pol.dat has $(wc -l < van_der_pol.dat) lines, expected 604"

# A program of its own on the installed library, built through pkg-config and through
# CMake's package, prints the program's console text (less the closing prompt, which the
# library writes too) and the table. Not for a cross build, which has no compiler here,
# nor for a sanitized one.
if [ -z "${KELVOR_EMULATOR:-}" ] && [ -z "${KELVOR_NO_CONSUMER:-}" ]; then
  consumer=$(dirname "$0")/consumer
  pc=$(find "$prefix" -name kelvor.pc | head -n 1)
  [ -n "$pc" ] || fail "no kelvor.pc was installed"
  [ -f "$prefix/include/kelvor/kelvor.h" ] || fail "include/kelvor/kelvor.h was not installed"
  libdir=$(dirname "$(dirname "$pc")")
  flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs kelvor) || fail "pkg-config kelvor failed"
  cc "$consumer/consumer.c" $flags -o "$work/by_pkg_config" 2>"$work/cc.err" || { cat "$work/cc.err"; fail "the consumer did not build with pkg-config"; }
  cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the consumer did not build with find_package(kelvor)"; }
  "$prefix/bin/$program" van_der_pol.kel </dev/null >program.out 2>&1
  rm -f van_der_pol.dat
  for built in "$work/by_pkg_config" "$work/consumer/consumer"; do
    LD_LIBRARY_PATH=$libdir "$built" van_der_pol.kel >library.out 2>library.err
    status=$?
    [ "$status" = 0 ] || { cat library.out library.err; fail "$built ended with status $status"; }
    [ -s library.err ] && { cat library.err; fail "$built wrote on standard error"; }
    head -c "$(wc -c <program.out)" library.out | cmp -s - program.out || fail "$built: the console text is not the program's"
    grep -qx "table 0: 601 rows of 3 columns, _T_ first" library.out || { tail -3 library.out; fail "$built: not the table of van_der_pol.dat"; }
  done
  [ -e van_der_pol.dat ] && fail "the library wrote a data file unasked"
  # The Python module, where it was built, imports from the installed folder.
  if [ -n "${KELVOR_PYTHON_DIR:-}" ]; then
    PYTHONPATH=$prefix/$KELVOR_PYTHON_DIR ${KELVOR_PYTHON:-/usr/bin/python3} -c '
import sys, kelvor
r = kelvor.run("van_der_pol.kel")
assert r.ok and len(r.tables[0]) == 601, r
assert kelvor.__file__.startswith(sys.argv[1]), kelvor.__file__
' "$prefix" || fail "the installed Python module did not run the example"
  fi
fi

if command -v man >/dev/null 2>&1; then
  page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/kelvor.1" 2>"$work/man.err" | sed "s/.\x08//g")
  [ -s "$work/man.err" ] && { cat "$work/man.err"; fail "man reported problems"; }
  for section in NAME SYNOPSIS "EXIT STATUS" FILES ENVIRONMENT WAYLAND_DISPLAY; do
    grep -q "$section" <<<"$page" || fail "the man page shows no $section"
  done
  # Its paths are this installation's.
  grep -qF "$prefix/share/doc/kelvor/examples/van_der_pol.kel" <<<"$page" ||
    fail "the man page does not name the installed examples under $prefix"
  grep -q "@KELVOR" <<<"$page" && fail "the man page holds a placeholder"
else
  echo "man is not installed: the man page was not rendered"
fi
echo "installed and ran an installed example"
