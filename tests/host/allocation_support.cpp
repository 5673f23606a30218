/*
 * Gives the codec 64-byte aligned blocks, counting the live ones and failing a chosen allocation
 * on request.
 */
#include "tests/host/allocation_support.h"

#include <new>

#include "lzh/memory.h"

thread_local int LzhAllocationFailureCountdown = 0;
thread_local int LzhBlocksHeld = 0;

void* LzhAllocate(std::size_t size) {
  // Set to 3, two calls succeed and the third throws, uncounted.
  if (LzhAllocationFailureCountdown > 0 && --LzhAllocationFailureCountdown == 0)
    throw std::bad_alloc();
  void* block = ::operator new(size, std::align_val_t{64});
  ++LzhBlocksHeld;
  return block;
}

void LzhRelease(void* block) noexcept {
  if (block == nullptr) return;
  --LzhBlocksHeld;
  ::operator delete(block, std::align_val_t{64});
}
