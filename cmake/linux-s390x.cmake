# Cross-builds for Linux on IBM Z (s390x, big-endian) with Debian's
# s390x-linux-gnu-g++, and runs what it builds under qemu-s390x-static.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(IDBENCH_CROSS_TRIPLE s390x-linux-gnu)
set(IDBENCH_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
