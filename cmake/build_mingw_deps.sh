#!/usr/bin/env bash
# Builds what the Windows cross build needs and Debian does not ship for mingw-w64:
# libpng, from the sources of Debian's libpng1.6 package, and GoogleTest, from the
# sources of Debian's googletest package (/usr/src/googletest); both static, installed
# into DIR (include/, lib/, lib/cmake/GTest/), which the toolchain file takes as
# KELVOR_MINGW_DEPS. Nothing is built again when DIR already holds both.
#
# Usage: cmake/build_mingw_deps.sh DIR [LIBPNG_SOURCE_DIR]
#   Without LIBPNG_SOURCE_DIR the sources are fetched with apt-get source, through a list
#   of Debian's source packages kept in DIR/apt (made from the machine's apt sources with
#   "deb-src" for "deb"), so that the machine's own apt setup is left alone.
# Needs: g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev, googletest, dpkg-dev, cmake.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/x86_64-w64-mingw32.cmake
[ $# -ge 1 ] || { echo "usage: build_mingw_deps.sh DIR [LIBPNG_SOURCE_DIR]" >&2; exit 2; }
mkdir -p "$1"
deps=$(cd "$1" && pwd)
png_src=${2:-}
jobs=$(nproc)

if [ -f "$deps/lib/libpng.a" ] && [ -f "$deps/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "build_mingw_deps.sh: libpng and GoogleTest for mingw are in $deps already"
  exit 0
fi

if [ -z "$png_src" ]; then
  apt_dir=$deps/apt
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$deps/src"
  # The machine's sources, in either format, turned into source-package lists.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -nE 's/^deb[[:space:]]+/deb-src /p' "$f" >"$apt_dir/parts/$(basename "$f")"
  done
  apt=(-q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
       -o Dir::State::Lists="$apt_dir/lists")
  apt-get "${apt[@]}" update >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log"; exit 1; }
  # The newest source first; where a mirror lacks an update's files, the release's own.
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  (cd "$deps/src" && { apt-get "${apt[@]}" source libpng1.6 >"$apt_dir/source.log" 2>&1 ||
                       apt-get "${apt[@]}" source "libpng1.6/$codename" >>"$apt_dir/source.log" 2>&1; }) ||
    { cat "$apt_dir/source.log"; exit 1; }
  png_src=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'libpng1.6-*' | sort | tail -n 1)
  [ -n "$png_src" ] || { echo "build_mingw_deps.sh: apt-get source left no libpng source tree" >&2; exit 1; }
  dsc=$(find "$deps/src" -maxdepth 1 -name 'libpng1.6_*.dsc' -printf '%f\n' | sort | tail -n 1)
  echo "build_mingw_deps.sh: libpng from the sources of Debian's ${dsc%.dsc}"
fi

# build NAME SOURCE [CMAKE_OPTION]...: configures, builds and installs one library into
# DIR with the toolchain, its output in DIR/NAME.log, shown when something fails.
build() {
  local name=$1 source=$2
  shift 2
  local log=$deps/$name.log
  if ! { cmake -S "$source" -B "$deps/build/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
           -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" "$@" &&
         cmake --build "$deps/build/$name" -j"$jobs" &&
         cmake --install "$deps/build/$name"; } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "build_mingw_deps.sh: $name failed, see $log" >&2
    exit 1
  fi
}
build libpng "$png_src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
build googletest /usr/src/googletest -DBUILD_GMOCK=OFF

echo "build_mingw_deps.sh: libpng and GoogleTest for mingw installed in $deps"
