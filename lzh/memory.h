// Memory blocks of the codec's decode side: the decoder's tables and the
// driver's I/O buffers. memory.cpp defines these two functions and nothing
// else, so that a test program can link its own definitions in their place
// (one that fails an allocation on request and counts the blocks held) and
// the library's are then never linked.
#pragma once

#include <cstddef>

// Obtains `size` bytes, aligned to 64; throws std::bad_alloc on failure.
void* LzhAllocate(std::size_t size);
// Releases a block from LzhAllocate; null is ignored.
void LzhRelease(void* block) noexcept;
