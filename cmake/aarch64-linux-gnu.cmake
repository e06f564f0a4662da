# Linux on aarch64, cross-built on a Debian x86-64 machine with g++-aarch64-linux-gnu.
# The target's libraries are Debian's arm64 packages installed beside the machine's own
# (multiarch: libpng-dev:arm64, zlib1g-dev:arm64, libgtest-dev:arm64), in
# /usr/lib/aarch64-linux-gnu; the C library is the cross toolchain's, in
# /usr/aarch64-linux-gnu. Test programs run under qemu-user.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and package configurations are looked up in the arm64 multiarch folders
# (lib/aarch64-linux-gnu), not in the machine's own x86-64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# ctest runs the target's programs (gtest_discover_tests included) through this. The
# programs are linked against the cross toolchain's C library, and must run with its own
# dynamic loader and libc: the multiarch libc6:arm64 that libpng-dev:arm64 brings along
# is another build of glibc, and the loader of one with the libc of the other hangs as
# soon as a thread starts. The search path puts the toolchain's libraries before the
# multiarch ones, which then give only what the toolchain lacks.
find_program(KELVOR_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVOR_QEMU_AARCH64} -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
