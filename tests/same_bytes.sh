#!/usr/bin/env bash
# The same bytes everywhere: runs the model of every end-to-end case and every example
# with each build named, and once more with the first build on an emulated processor
# without FMA and AVX (qemu-x86_64 -cpu Nehalem), where both the C library and Kelvor's
# correctly rounded functions take their forms without fused multiply-add, and compares
# what the runs give byte for byte:
# the console output, standard error, the exit status and every file the run leaves in
# its folder (data files, pictures). Each difference is listed, by case and by what
# differs; the exit status is 1 when there is one.
#
# Usage: same_bytes.sh BUILD [BUILD]...
#   BUILD is a build folder; its program is run/kelvor where that is there (a cross
#   build's wrapper that starts the emulator), else kelvor. The first build is the
#   machine's own (x86-64), whose run without FMA is added after it.
#
# A case runs as tests/e2e/run_case.sh runs it: in a fresh folder holding the case's
# files, with its arguments and standard input, no display. Its check script is not run.
# An example runs alone in a fresh folder, standard input from /dev/null. A case without
# an expected console output is left out: its output is not meant to be the same bytes
# everywhere (--version names the build).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
  echo "usage: same_bytes.sh BUILD [BUILD]..." >&2
  exit 2
fi

# The processor of the run without FMA: qemu-user asks the host for nothing, so the
# program's own check (CPUID) and glibc's both see a Nehalem.
no_fma_cpu=Nehalem
command -v qemu-x86_64 >/dev/null || { echo "same_bytes.sh: qemu-x86_64 (qemu-user) is needed for the run without FMA" >&2; exit 2; }

labels=()
programs=()
emulators=()
add() { labels+=("$1"); programs+=("$2"); emulators+=("$3"); }
for build in "$@"; do
  build=$(cd "$build" 2>/dev/null && pwd) || { echo "same_bytes.sh: no build folder $1" >&2; exit 2; }
  if [ -x "$build/run/kelvor" ]; then program=$build/run/kelvor; else program=$build/kelvor; fi
  [ -x "$program" ] || { echo "same_bytes.sh: no program in $build" >&2; exit 2; }
  label=$(basename "$build")
  add "$label" "$program" ""
  if [ ${#labels[@]} = 1 ]; then
    add "$label+no-FMA" "$program" "qemu-x86_64 -cpu $no_fma_cpu"
  fi
done

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# name CASE: what a case is called in the list, its folder under e2e/ or examples/NAME.
name() {
  case $1 in
    "$here/e2e/"*) echo "${1#"$here/e2e/"}" ;;
    *) echo "examples/$(basename "$1" .kel)" ;;
  esac
}

# run_one INDEX CASE: the case's run (an end-to-end case's folder or an example's model)
# with program INDEX, recorded in $results/INDEX/NAME as the files it left and .console,
# .stderr and .status.
run_one() {
  local index=$1 case_dir=$2
  local work
  work=$results/$index/$(name "$case_dir")
  mkdir -p "$work"
  local args=model.kel input=/dev/null f
  if [ -f "$case_dir" ]; then
    cp "$case_dir" "$work/"
    args=$(basename "$case_dir")
  else
    for f in "$case_dir"/*; do
      case $(basename "$f") in
        expected.out|expected.err|status|args|stdin|files|check) ;;
        *) cp -r "$f" "$work/" ;;
      esac
    done
    [ -f "$case_dir/args" ] && args=$(cat "$case_dir/args")
    [ -f "$case_dir/stdin" ] && input=$case_dir/stdin
  fi
  local emulator=${emulators[$index]}
  (
    cd "$work" || exit 1
    # shellcheck disable=SC2086
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 300 $emulator "${programs[$index]}" $args \
      <"$input" >"$work/.console" 2>"$work/.stderr"
    echo $? >"$work/.status"
  )
}

mapfile -t cases < <(find "$here/e2e" -name expected.out -printf '%h\n' | sort
                     ls "$here"/../examples/*.kel)
jobs=$(nproc)
for index in "${!labels[@]}"; do
  for case_dir in "${cases[@]}"; do
    # At most as many runs at once as there are processors.
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    run_one "$index" "$case_dir" &
  done
done
wait

differ=0
for case_dir in "${cases[@]}"; do
  name=$(name "$case_dir")
  first=$results/0/$name
  case_differs=0
  for index in "${!labels[@]}"; do
    [ "$index" = 0 ] && continue
    other=$results/$index/$name
    # Every file either run left, each compared byte for byte.
    while IFS= read -r file; do
      what=$file
      case $file in
        .console) what="console output" ;;
        .stderr) what="standard error" ;;
        .status) what="exit status ($(cat "$first/.status" 2>/dev/null) / $(cat "$other/.status" 2>/dev/null))" ;;
      esac
      if [ ! -f "$first/$file" ] || [ ! -f "$other/$file" ]; then
        echo "DIFFERS $name: $what is left by only one of ${labels[0]} and ${labels[$index]}"
      elif ! cmp -s "$first/$file" "$other/$file"; then
        if [ "$file" = .status ]; then
          echo "DIFFERS $name: $what, ${labels[0]} / ${labels[$index]}"
        elif ! grep -qI . "$first/$file"; then
          echo "DIFFERS $name: $what, ${labels[0]} and ${labels[$index]}, $(stat -c %s "$first/$file") and $(stat -c %s "$other/$file") bytes"
        else
          echo "DIFFERS $name: $what, ${labels[0]} (-) and ${labels[$index]} (+):"
          diff -u "$first/$file" "$other/$file" | tail -n +3 | grep '^[-+]' | head -n 8 | sed 's/^/    /'
        fi
      else
        continue
      fi
      case_differs=1
    done < <( (cd "$first" && find . -type f -printf '%P\n'; cd "$other" && find . -type f -printf '%P\n') | sort -u)
  done
  differ=$((differ + case_differs))
done

echo "same bytes: ${#cases[@]} models (end-to-end cases and examples) run by ${labels[*]}; $((${#cases[@]} - differ)) the same on all, $differ differ"
[ "$differ" = 0 ]
