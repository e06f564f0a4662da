#!/usr/bin/env bash
# The Vim files of editors/vim: :make on a model with errors runs the program through the
# ftplugin's makeprg and fills the quickfix list, by its errorformat, with exactly the
# errors and warnings at their lines and columns, and nothing of the console.
#
# Usage: vim_make_test.sh KELVOR SOURCE-DIR. Exit status 77 (skipped) when vim is missing.
set -u
kelvor=$(realpath "$1")
src=$(realpath "$2")
if ! command -v vim >/dev/null 2>&1; then
  echo "vim is not installed: the Vim :make test is skipped (install vim to run it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir bin && ln -s "$kelvor" bin/kelvor
printf 'timing 1, 1;\nx = 3 $ 4;\nverylongidentifiername = 1;\nprint(x, q);\nend;\n' >model.kel
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" HOME="$work" \
  timeout 60 vim -u NONE -i NONE -N -es --cmd "set rtp^=$src/editors/vim" --cmd 'filetype plugin on' \
  -c 'edit model.kel' -c 'set shellpipe=2>&1\|\ tee' -c 'silent make' \
  -c 'redir! > quickfix.txt' -c 'silent clist' -c 'redir END' -c 'qa!' </dev/null >/dev/null 2>&1
printf '\n%s\n%s\n%s' \
  ' 1 model.kel:2 col 7 error: Semicolon expected' \
  ' 2 model.kel:3 col 15 warning: Identifier too long - extra ignored.' \
  ' 3 model.kel:4 col 10 error: Undefined identifier "q"' >want.txt
if ! cmp -s want.txt quickfix.txt; then
  echo "the quickfix list differs (- expected, + actual):"
  diff -u want.txt quickfix.txt
  exit 1
fi
echo "vim: :make lists the model's errors"
