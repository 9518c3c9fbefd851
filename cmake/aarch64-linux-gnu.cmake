# Cross-builds the program for 64-bit ARM Linux (a Raspberry Pi and other arm64 boards) on Debian
# with g++-aarch64-linux-gnu. The tests run under qemu-user with the C library of Debian's arm64
# port, installed beside the machine's own (dpkg --add-architecture arm64; apt-get install
# libc6:arm64):
#   cmake --workflow --preset arm64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TALLYSET_CROSS_PREFIX aarch64-linux-gnu)
set(TALLYSET_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
