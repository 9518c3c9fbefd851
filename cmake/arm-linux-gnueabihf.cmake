# Cross-builds the program for 32-bit ARM Linux (armhf: a Raspberry Pi 2, 3, 4, 400 or Zero 2 W on
# 32-bit Raspberry Pi OS, and other ARMv7 boards) on Debian with g++-arm-linux-gnueabihf. The tests
# run under qemu-user with the C library of Debian's armhf port, installed beside the machine's own
# (dpkg --add-architecture armhf; apt-get install libc6:armhf):
#   cmake --workflow --preset armhf
#
# The compiler's own defaults are Debian's armhf baseline (ARMv7, VFPv3-D16, hard float). They do
# not include NEON, which that baseline does not promise, so no -mfpu is given here: the program
# runs the plain byte-scanning kernels.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TALLYSET_CROSS_PREFIX arm-linux-gnueabihf)
set(TALLYSET_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
