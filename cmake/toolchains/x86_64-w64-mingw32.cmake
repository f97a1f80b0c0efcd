# 64-bit Windows with Debian's MinGW-w64 cross compiler in its posix thread
# model (g++-mingw-w64-x86-64-posix): the win32 model lacks std::thread,
# std::mutex and std::condition_variable.  The programs run under Wine.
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
# Each build tree has a Wine prefix of its own, so that the Wine server its
# tests start and stop is theirs alone.  wine_run.sh deals with Wine's
# faults at a start.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine sh ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
