# Cross-builds the Windows executable with mingw-w64 (the posix-thread variant) and
# runs what it builds under Wine, so that ctest and test discovery work unchanged.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime: the executable needs no mingw DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Wine's prefix lives in the build tree, so runs are repeatable and leave nothing in
# the home directory: no Mono or Gecko installer, no desktop menu entries, no chatter.
find_program(IDBENCH_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(IDBENCH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= ${IDBENCH_WINE})
else()
  message(STATUS "Wine not found (Debian: wine64): the Windows tests cannot run here")
endif()
