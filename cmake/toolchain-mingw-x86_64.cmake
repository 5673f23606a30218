# Cross-compiles the tools for 64-bit Windows with MinGW-w64 (hzl.exe for
# Windows build agents). The -posix compilers give std::thread, which the
# payload build packs with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Everything links statically, winpthread included, so that hzl.exe needs no
# DLL beyond those Windows ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Its programs run under Wine, in a Wine root of this build tree's own (see
# toolchain-mingw-i686.cmake); wine-run starts 64-bit programs with the
# 64-bit loader directly.
set(VELMORA_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(VELMORA_WINE_RUN ${PROJECT_SOURCE_DIR}/cmake/wine/wine-run ${VELMORA_WINE_ROOT})
set(VELMORA_WINE_SESSION ${PROJECT_SOURCE_DIR}/cmake/wine/wine-session)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE_RUN})
