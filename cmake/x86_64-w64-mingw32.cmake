# Windows on x86-64, cross-built on a Debian machine with mingw-w64 (its posix threads
# flavour, which std::thread needs), linked statically: the program is one .exe that
# needs no DLL of the toolchain's. zlib is Debian's (libz-mingw-w64-dev); libpng, SDL2
# and GoogleTest, which Debian does not ship for mingw, are built for it by
# cmake/build_mingw_deps.sh into a folder of their own, KELVOR_MINGW_DEPS; SDL2.dll is
# copied beside kelvor.exe. Test programs run under wine, headless but for the plot
# window's test.
#
#   cmake/build_mingw_deps.sh build-mingw-deps
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#         -DKELVOR_MINGW_DEPS=$PWD/build-mingw-deps
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELVOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVOR_MINGW}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The target's headers and libraries: the toolchain's folder and the one that
# build_mingw_deps.sh fills; programs are the machine's own.
set(KELVOR_MINGW_DEPS "" CACHE PATH "Where cmake/build_mingw_deps.sh put libpng, SDL2 and GoogleTest")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVOR_MINGW_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVOR_MINGW} ${KELVOR_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# libz.a, not the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# ctest runs the target's programs (gtest_discover_tests included) under wine, headless,
# with a wine prefix of this build folder's own: cmake/wine_run.sh.
find_program(KELVOR_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${CMAKE_BINARY_DIR}/wineprefix)
