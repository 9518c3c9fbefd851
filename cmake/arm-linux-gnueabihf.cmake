# Cross-builds the program for 32-bit ARM Linux (armhf: a Raspberry Pi 2, 3, 4, 400 or Zero 2 W on
# 32-bit Raspberry Pi OS, and other ARMv7 boards) on Debian with g++-arm-linux-gnueabihf. The tests
# run under qemu-user with the C library of Debian's armhf port, installed beside the machine's own
# (dpkg --add-architecture armhf; apt-get install libc6:armhf):
#   cmake --workflow --preset armhf
#
# The compiler's own defaults are Debian's armhf baseline (ARMv7, VFPv3-D16, hard float). They do
# not include NEON, which that baseline does not promise, so no -mfpu is given here: the program
# runs the plain byte-scanning kernels.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TALLYSET_CROSS_PREFIX arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${TALLYSET_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TALLYSET_CROSS_PREFIX}-g++)

# Headers and libraries come from the cross tree only, build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TALLYSET_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and library built here carries the C++ runtime, as the program itself does, so that
# under the emulator, as on a board, it needs only the C library (the multiarch armhf C library
# has no C++ runtime beside it).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")

# Built programs (the tests, and the test list that CTest asks them for) run on this machine under
# the emulator, which finds the armhf loader and C library where multiarch puts them, as the arm64
# build does (see aarch64-linux-gnu.cmake for why not with -L).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
