// Memory blocks of the codec's decode side: the decoder's tables and the
// driver's I/O buffers. One place to obtain them lets the tests make an
// allocation fail and watch the decoder and the driver report it, and count
// the blocks not yet given back.
#pragma once

#include <cstddef>

// Obtains `size` bytes; throws std::bad_alloc on failure.
void* LzhAllocate(std::size_t size);
// Releases a block from LzhAllocate; null is ignored.
void LzhRelease(void* block) noexcept;

// For tests, per thread, so that decodes on other threads are not disturbed:
// when set to n > 0, the n-th LzhAllocate from now on this thread fails with
// std::bad_alloc (and the countdown stops). 0 leaves every allocation alone.
extern thread_local int LzhAllocationFailureCountdown;
// For tests: blocks obtained on this thread and not yet released.
extern thread_local int LzhBlocksHeld;
