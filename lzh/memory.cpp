#include "lzh/memory.h"

#include <new>

int LzhAllocationFailureCountdown = 0;

void* LzhAllocate(std::size_t size) {
  if (LzhAllocationFailureCountdown > 0 && --LzhAllocationFailureCountdown == 0)
    throw std::bad_alloc();
  return ::operator new(size, std::align_val_t{64});
}

void LzhRelease(void* block) noexcept {
  if (block != nullptr) ::operator delete(block, std::align_val_t{64});
}
