# Cross build for Debian arm64 (64-bit Raspberry Pi OS: Pi 3, 4, 5, Zero 2 W):
#   cmake -S . -B build-release-arm64 --toolchain cmake/toolchain-arm64.cmake
# Needs crossbuild-essential-arm64 and the arm64 -dev packages (scripts/setup --cross).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUILMO_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
