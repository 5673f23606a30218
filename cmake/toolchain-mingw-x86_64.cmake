# Cross-compiles the tools for 64-bit Windows with MinGW-w64 (hzl.exe for
# Windows build agents). Its programs run under 64-bit Wine (cmake/wine.cmake).
set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
