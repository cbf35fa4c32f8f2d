# Shared by the Linux cross toolchains: Debian's cross compiler for
# IDBENCH_CROSS_TRIPLE, a static link so that the emulator needs no target
# libraries, and qemu-user to run what is built, so that ctest and test discovery
# work unchanged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${IDBENCH_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${IDBENCH_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${IDBENCH_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(IDBENCH_QEMU NAMES qemu-${IDBENCH_QEMU_ARCH}-static qemu-${IDBENCH_QEMU_ARCH})
if(IDBENCH_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IDBENCH_QEMU})
else()
  message(STATUS "qemu-${IDBENCH_QEMU_ARCH}-static not found (Debian: qemu-user-static): "
                 "the ${CMAKE_SYSTEM_PROCESSOR} tests cannot run here")
endif()
