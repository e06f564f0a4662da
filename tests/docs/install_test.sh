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

mkdir "$work/run" && cd "$work/run" || exit 1
cp "$prefix/share/doc/kelvor/examples/van_der_pol.kel" .
read -r -a emulator <<<"${KELVOR_EMULATOR:-}"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "${emulator[@]}" "$prefix/bin/$program" van_der_pol.kel </dev/null 2>&1)
status=$?
[ "$status" = 0 ] || { echo "$out"; fail "the installed example ended with status $status"; }
grep -q "Successfully read in." <<<"$out" || { echo "$out"; fail "the installed example was not read in"; }
# 30 s in steps of 0.001, a row every 50 steps: title, blank, names and 601 rows.
[ -f van_der_pol.dat ] || fail "the installed example wrote no data file"
[ "$(wc -l < van_der_pol.dat)" = 604 ] || fail "van_der_pol.dat has $(wc -l < van_der_pol.dat) lines, expected 604"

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
