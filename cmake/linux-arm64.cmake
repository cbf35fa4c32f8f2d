# Cross-builds for Linux on ARM64 (where char is unsigned) with Debian's
# aarch64-linux-gnu-g++, and runs what it builds under qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(IDBENCH_CROSS_TRIPLE aarch64-linux-gnu)
set(IDBENCH_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
