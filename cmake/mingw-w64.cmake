# Cross-compiling for Windows x86-64 with the MinGW-w64 toolchain (the
# posix-threads flavour, which has std::thread and std::mutex), running the
# test programs under wine.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KORVANEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANEL_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR ${KORVANEL_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB ${KORVANEL_MINGW_TRIPLE}-ranlib)
find_program(CMAKE_OBJDUMP ${KORVANEL_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The 64-bit loader itself: the "wine" wrapper script also looks for the
# 32-bit loader and complains on stderr when it is missing.
find_program(KORVANEL_WINE NAMES wine64 wine
             PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin
             NO_CMAKE_FIND_ROOT_PATH)
if(KORVANEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANEL_WINE})
endif()
