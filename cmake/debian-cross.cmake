# What the cross-builds for Debian's ARM ports share, included by their toolchain files once they
# have set TALLYSET_CROSS_PREFIX (the compilers' prefix, which is also the port's multiarch name)
# and TALLYSET_CROSS_EMULATOR (the qemu-user program that runs what they build).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TALLYSET_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TALLYSET_CROSS_PREFIX}-g++)

# Headers and libraries come from the cross tree only, build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TALLYSET_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and library built here carries the C++ runtime, as the program itself does, so that
# under the emulator, as on a board, it needs only the C library (the port's multiarch C library
# has no C++ runtime beside it).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")

# Built programs (the tests, and the test list that CTest asks them for) run on this machine under
# the emulator, which finds the port's loader and C library where multiarch puts them. Not with
# -L /usr/${TALLYSET_CROSS_PREFIX}, which takes them from the cross tree: run that way, a process
# that forks (as the end-to-end tests do) never gets past the fork in qemu-user 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLYSET_CROSS_EMULATOR})
