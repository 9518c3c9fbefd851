# Cross-builds the program for 64-bit ARM Linux (a Raspberry Pi and other arm64 boards) on Debian
# with g++-aarch64-linux-gnu. The tests run under qemu-user with the C library of Debian's arm64
# port, installed beside the machine's own (dpkg --add-architecture arm64; apt-get install
# libc6:arm64):
#   cmake --workflow --preset arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TALLYSET_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TALLYSET_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TALLYSET_CROSS_PREFIX}-g++)

# Headers and libraries come from the cross tree only, build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TALLYSET_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and library built here carries the C++ runtime, as the program itself does, so that
# under the emulator, as on a board, it needs only the C library (the multiarch arm64 C library
# has no C++ runtime beside it).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")

# Built programs (the tests, and the test list that CTest asks them for) run on this machine under
# the emulator, which finds the arm64 loader and C library where multiarch puts them. Not with
# -L /usr/aarch64-linux-gnu, which takes them from the cross tree: run that way, a process that
# forks (as the end-to-end tests do) never gets past the fork in qemu-user 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
