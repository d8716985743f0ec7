# Cross-build for Windows x86-64 with Debian's mingw-w64 (the posix thread model, which
# std::thread needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORAREZO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORAREZO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORAREZO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORAREZO_MINGW}-windres)
set(CMAKE_AR ${ZORAREZO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZORAREZO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ZORAREZO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ runtimes and thread library: the program then needs no DLL that a
# Windows machine does not already have.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
