#!/usr/bin/env bash
# Builds what the Windows cross build needs and Debian does not ship for mingw-w64:
# libpng, SDL2 and asmjit, from the sources of Debian's libpng1.6, libsdl2 and asmjit
# packages, and GoogleTest, from the sources of Debian's googletest package
# (/usr/src/googletest); libpng, asmjit and GoogleTest static, SDL2 as SDL2.dll (the
# program loads it when a plot opens a window, from beside kelvor.exe), all installed
# into DIR (include/, lib/, bin/, lib/cmake/), which the toolchain file takes as
# KELVOR_MINGW_DEPS. A library DIR already holds is not built again.
#
# Usage: cmake/build_mingw_deps.sh DIR
#   The sources are fetched with apt-get source into DIR/src, through a list of Debian's
#   source packages kept in DIR/apt (made from the machine's apt sources with "deb-src"
#   for "deb"), so that the machine's own apt setup is left alone. A source tree already
#   unpacked in DIR/src (libpng1.6-*, libsdl2-*, asmjit-*) is used as it is.
# Needs: g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev, googletest, dpkg-dev, cmake.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/x86_64-w64-mingw32.cmake
[ $# -eq 1 ] || { echo "usage: build_mingw_deps.sh DIR" >&2; exit 2; }
mkdir -p "$1"
deps=$(cd "$1" && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}  # as cmake --build takes it

have() { [ -f "$deps/$1" ]; }
if have lib/libpng.a && have bin/SDL2.dll && have lib/cmake/GTest/GTestConfig.cmake &&
   have lib/libasmjit.a; then
  echo "build_mingw_deps.sh: libpng, SDL2, asmjit and GoogleTest for mingw are in $deps already"
  exit 0
fi

apt_dir=$deps/apt
apt=(-q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
     -o Dir::State::Lists="$apt_dir/lists")
apt_updated=no

# debian_source PACKAGE: the folder of PACKAGE's unpacked source tree in DIR/src, fetched
# with apt-get source unless it is there already.
debian_source() {
  local package=$1 tree
  tree=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" 2>/dev/null |
         sort | tail -n 1)
  if [ -z "$tree" ]; then
    mkdir -p "$deps/src"
    if [ $apt_updated = no ]; then
      mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial"
      # The machine's sources, in either format, turned into source-package lists.
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
      done
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -nE 's/^deb[[:space:]]+/deb-src /p' "$f" >"$apt_dir/parts/$(basename "$f")"
      done
      apt-get "${apt[@]}" update >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; exit 1; }
      apt_updated=yes
    fi
    # The newest source first; where a mirror lacks an update's files, the release's own.
    local codename log=$apt_dir/source-$package.log
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    (cd "$deps/src" && { apt-get "${apt[@]}" source "$package" >"$log" 2>&1 ||
                         apt-get "${apt[@]}" source "$package/$codename" >>"$log" 2>&1; }) ||
      { cat "$log" >&2; exit 1; }
    tree=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | sort | tail -n 1)
    [ -n "$tree" ] || { echo "build_mingw_deps.sh: apt-get source left no $package source tree" >&2; exit 1; }
    local dsc
    dsc=$(find "$deps/src" -maxdepth 1 -name "${package}_*.dsc" -printf '%f\n' | sort | tail -n 1)
    echo "build_mingw_deps.sh: $package from the sources of Debian's ${dsc%.dsc}" >&2
  fi
  echo "$tree"
}

# build NAME SOURCE [CMAKE_OPTION]...: configures, builds and installs one library into
# DIR with the toolchain, its output in DIR/NAME.log, shown when something fails.
build() {
  local name=$1 source=$2
  shift 2
  local log=$deps/$name.log
  if ! { cmake -S "$source" -B "$deps/build/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
           -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" "$@" &&
         cmake --build "$deps/build/$name" -j"$jobs" &&
         cmake --install "$deps/build/$name" --strip; } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "build_mingw_deps.sh: $name failed, see $log" >&2
    exit 1
  fi
}
have lib/libpng.a ||
  build libpng "$(debian_source libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF
# The window needs SDL's video, its events and its renderers; sound, joysticks and the
# other devices stay out. libgcc is linked in: SDL2.dll needs no DLL but Windows' own.
have bin/SDL2.dll ||
  build sdl2 "$(debian_source libsdl2)" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF \
    -DSDL2_DISABLE_SDL2MAIN=ON -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF \
    -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc
have lib/cmake/GTest/GTestConfig.cmake || build googletest /usr/src/googletest -DBUILD_GMOCK=OFF
# The emitter of machine code: the assembler and its x86 backend, a static library.
have lib/libasmjit.a ||
  build asmjit "$(debian_source asmjit)" -DASMJIT_STATIC=ON -DASMJIT_TEST=OFF -DASMJIT_NO_AARCH64=ON

echo "build_mingw_deps.sh: libpng, SDL2, asmjit and GoogleTest for mingw installed in $deps"
