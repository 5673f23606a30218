# Cross-compiles for 32-bit Windows with MinGW-w64: the launcher and the
# Windows tests.
set(MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
