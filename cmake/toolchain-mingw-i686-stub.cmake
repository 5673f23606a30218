# Cross-compiles the launcher stub alone (the stub preset, build/stub) for
# 32-bit Windows with MinGW-w64's win32 thread model: the launcher starts no
# C++ thread, and so its stub links no winpthread. VELMORA_TREE tells the
# top-level CMakeLists.txt to build nothing but the stub.
set(MINGW_PREFIX i686-w64-mingw32)
set(MINGW_THREADS win32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELMORA_TREE stub)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
