# Cross-compiles the 32-bit Windows DLL with MinGW-w64. The win32 thread
# model needs no winpthread DLL; the library uses neither threads nor the
# C++ runtime, and the test programs link their runtime statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELLUM_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELLUM_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VELLUM_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${VELLUM_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VELLUM_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VELLUM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also outside the MinGW root, so that a CMAKE_PREFIX_PATH such as
# VellumNew's dist/ is searched as given.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Windows programs run under Wine, or under the emulator given on the command
# line; VellumNew's own tests replace it with a wrapper that gives Wine a
# prefix inside the build tree.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
