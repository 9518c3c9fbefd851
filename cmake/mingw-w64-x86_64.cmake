# Cross-builds the Windows program on Debian with MinGW-w64 (g++-mingw-w64-x86-64-posix):
#   cmake --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALLYSET_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALLYSET_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALLYSET_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TALLYSET_MINGW_PREFIX}-windres)

# Headers and libraries come from the MinGW tree only, build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TALLYSET_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
