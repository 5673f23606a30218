# What the MinGW-w64 toolchain files share; they set MINGW_PREFIX,
# CMAKE_SYSTEM_PROCESSOR and, for the stub, MINGW_THREADS first. The -posix
# compilers give std::thread and std::mutex (GoogleTest, the payload build
# and the tests need them), which the win32 thread model lacks; the launcher
# stub needs neither and takes the win32 model, which links no winpthread.
# Everything links statically, so that no MinGW runtime DLL has to travel
# with a program.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT MINGW_THREADS)
  set(MINGW_THREADS posix)
endif()

set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-${MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-${MINGW_THREADS})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
