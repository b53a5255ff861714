# Cross build for Debian armhf (ARMv7 and later with hardware floating point: 32-bit
# Raspberry Pi OS on a Pi 2, 3, 4, 5 or Zero 2 W; not the ARMv6 Pi 1, Zero and Zero W):
#   cmake -S . -B build-release-armhf --toolchain cmake/toolchain-armhf.cmake
# Needs crossbuild-essential-armhf and the armhf -dev packages (scripts/setup --cross).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUILMO_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
