// Memory blocks of the codec's decode side: the decoder's tables and the
// driver's I/O buffers. One place to obtain them lets the tests make an
// allocation fail and watch the decoder and the driver report it.
#pragma once

#include <cstddef>

// Obtains `size` bytes; throws std::bad_alloc on failure.
void* LzhAllocate(std::size_t size);
// Releases a block from LzhAllocate; null is ignored.
void LzhRelease(void* block) noexcept;

// For tests: when set to n > 0, the n-th LzhAllocate from now fails with
// std::bad_alloc (and the countdown stops). 0 leaves every allocation alone.
extern int LzhAllocationFailureCountdown;
