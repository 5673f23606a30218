/*
 * Pairs aligned operator new with the delete that takes the same alignment.
 */
#include "lzh/memory.h"

#include <new>

void* LzhAllocate(std::size_t size) { return ::operator new(size, std::align_val_t{64}); }

void LzhRelease(void* block) noexcept {
  if (block != nullptr) ::operator delete(block, std::align_val_t{64});
}
