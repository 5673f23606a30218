# Cross-compiles the tools for 64-bit Windows with MinGW-w64 (hzl.exe for
# Windows build agents).
set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# Its programs run under Wine, in a Wine root of this build tree's own (as
# cmake/wine.cmake sets up for the win32 tree); wine-run starts 64-bit programs with the
# 64-bit loader directly.
set(VELMORA_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(VELMORA_WINE_RUN ${PROJECT_SOURCE_DIR}/cmake/wine/wine-run ${VELMORA_WINE_ROOT})
set(VELMORA_WINE_SESSION ${PROJECT_SOURCE_DIR}/cmake/wine/wine-session)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE_RUN})
