# Shared part of the toolchain files: cross-compiles with Debian's cross toolchain for
# the GNU triplet QUILMO_CROSS_TRIPLET, against the libraries of that architecture
# installed beside the native ones (multiarch: headers in /usr/include, libraries,
# pkg-config and CMake files in /usr/lib/<triplet>). The includer sets
# QUILMO_CROSS_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QUILMO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUILMO_CROSS_TRIPLET}-g++)
set(CMAKE_ASM_COMPILER ${QUILMO_CROSS_TRIPLET}-gcc)
# Makes find_package and find_library look in /usr/lib/<triplet> and never in the
# build machine's own /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${QUILMO_CROSS_TRIPLET})
# The <triplet>-pkg-config wrapper reads only that architecture's .pc files.
set(PKG_CONFIG_EXECUTABLE ${QUILMO_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "")

# Programs run at build time (none but the compiler today) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
