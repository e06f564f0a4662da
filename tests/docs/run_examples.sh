#!/usr/bin/env bash
# Runs every model of the user's guide and of examples/ through the program, the way a
# user would: in a fresh folder, no display, standard input from /dev/null.
#
# In docs/language.md a model is a fenced block whose info string starts with "kel":
#   ```kel                  must read and run cleanly: exit status 0, no error line
#   ```kel status=1         must end with that exit status
#   ```kel file=osc.kel     is saved under that name (the picture of a plot is named after it)
# Blocks after a model, before the next one, belong to it:
#   ```console              an excerpt of what the console shows: its lines must appear in
#                           the output one after another (trailing blanks aside)
#   ```file:out.dat         the whole data file the model writes (trailing blanks aside)
# A model in examples/ must run with status 0, no error line and a silent standard error;
# where docs/ holds a picture named after an example, the example still draws it (checked
# with the picture tool png_probe, the optional third argument).
set -u
kelvor=$1
src=$2
probe=${3:-}
guide=$src/docs/language.md

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
count=0

# run NAME DIR STATUS -- runs DIR/NAME; checks the status, the errors, and the excerpts
# (DIR/.excerpt.K) and data files (DIR/.file.NAME) the guide shows.
run() {
  local name=$1 dir=$2 want=$3
  local out status
  out=$(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$kelvor" "$name" \
        </dev/null 2>"$dir/.err")
  status=$?
  count=$((count + 1))
  local why=""
  [ "$status" = "$want" ] || why="exit status $status, expected $want"
  [ -s "$dir/.err" ] && why="$why; standard error: $(head -c 300 "$dir/.err")"
  if [ "$want" = 0 ] && grep -q -e '--  ERROR:' -e '^ERROR' -e 'error!' <<<"$out"; then
    why="$why; an error was reported"
  fi
  local excerpt_file excerpt
  for excerpt_file in "$dir"/.excerpt.*; do
    [ -f "$excerpt_file" ] || continue
    excerpt=$(cat "$excerpt_file")
    if ! awk -v want="$excerpt" '
        function rtrim(s) { sub(/[ \t]+$/, "", s); return s }
        BEGIN { n = split(want, w, "\n"); for (i = 1; i <= n; i++) w[i] = rtrim(w[i]) }
        { got[NR] = rtrim($0) }
        END {
          for (s = 1; s + n - 1 <= NR; s++) {
            ok = 1
            for (i = 1; i <= n && ok; i++) if (got[s + i - 1] != w[i]) ok = 0
            if (ok) exit 0
          }
          exit 1
        }' <<<"$out"; then
      why="$why; this console excerpt of the guide is not in the output:
$excerpt"
    fi
  done
  local f
  for f in "$dir"/.file.*; do
    [ -f "$f" ] || continue
    local data=${f##*/.file.}
    if [ ! -f "$dir/$data" ]; then
      why="$why; $data was not written"
    elif ! diff -q <(sed 's/[ \t]*$//' "$f") <(sed 's/[ \t]*$//' "$dir/$data") >/dev/null; then
      why="$why; $data differs from the guide: $(diff <(sed 's/[ \t]*$//' "$f") \
             <(sed 's/[ \t]*$//' "$dir/$data") | head -n 10)"
    fi
  done
  if [ -n "$why" ]; then
    failures=$((failures + 1))
    echo "FAIL ${dir#"$work"/}$name: ${why#; }"
    echo "---- model"; cat "$dir/$name"
    echo "---- console"; printf '%s\n' "$out" | head -n 60
    echo "----"
  fi
}

# The guide's models, split into one folder each with their excerpts and options.
awk -v dir="$work/guide" '
  BEGIN { n = 0; state = "text" }
  state == "text" && /^```kel/ {
    n++; d = sprintf("%s/%03d", dir, n); system("mkdir -p " d)
    name = "model.kel"; status = 0; excerpts = 0
    m = split(substr($0, 7), opts, /[ \t]+/)
    for (i = 1; i <= m; i++) {
      if (opts[i] ~ /^status=/) status = substr(opts[i], 8)
      if (opts[i] ~ /^file=/) name = substr(opts[i], 6)
    }
    print name > (d "/.name"); close(d "/.name")
    print status > (d "/.status"); close(d "/.status")
    out = d "/" name; printf "" > out
    state = "block"; next
  }
  state == "text" && n > 0 && /^```console/ {
    out = sprintf("%s/%03d/.excerpt.%d", dir, n, ++excerpts); printf "" > out
    state = "block"; next
  }
  state == "text" && n > 0 && /^```file:/ {
    out = sprintf("%s/%03d/.file.%s", dir, n, substr($0, 9)); printf "" > out
    state = "block"; next
  }
  state == "text" && /^```/ { state = "other"; next }
  state == "other" && /^```/ { state = "text"; next }
  state == "block" && /^```/ { close(out); state = "text"; next }
  state == "block" { print >> out; next }
' "$guide"

for d in "$work"/guide/*/; do
  [ -d "$d" ] || continue
  run "$(cat "$d/.name")" "$d" "$(cat "$d/.status")"
done
guide_models=$count
[ "$guide_models" -gt 0 ] || { echo "FAIL: no model found in $guide"; failures=$((failures + 1)); }

for f in "$src"/examples/*.kel; do
  [ -f "$f" ] || continue
  d=$work/examples/$(basename "$f" .kel)
  mkdir -p "$d"
  cp "$f" "$d/"
  run "$(basename "$f")" "$d" 0
  picture=$(basename "$f" .kel).png
  if [ -n "$probe" ] && [ -f "$src/docs/$picture" ]; then
    count=$((count + 1))
    if ! "$probe" same "$d/$picture" "$src/docs/$picture"; then
      failures=$((failures + 1))
      echo "FAIL docs/$picture is no longer what $(basename "$f") draws"
    fi
  fi
done

echo "$((count - failures)) passed, $failures failed ($guide_models models of the guide, $((count - guide_models)) examples)"
[ "$failures" = 0 ]
