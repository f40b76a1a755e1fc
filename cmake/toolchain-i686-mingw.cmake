# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PAGEBRIDGE_ABI gnu CACHE INTERNAL "The C++ ABI of this build")

set(PAGEBRIDGE_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PAGEBRIDGE_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PAGEBRIDGE_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PAGEBRIDGE_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${PAGEBRIDGE_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${PAGEBRIDGE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Test executables run under Wine through the runner, which picks the private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
