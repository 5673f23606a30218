#include "lzh/huffman_model.h"

#include <cstring>

void HuffmanModel::Reset() {
  for (int s = 0; s < kSymbolCount; ++s) {
    counts_[s] = 1;
    child_[s] = static_cast<std::uint16_t>(kTreeSize + s);
    parent_[kTreeSize + s] = static_cast<std::uint16_t>(s);
  }
  for (int i = 0, j = kSymbolCount; j < kTreeSize; ++j, i += 2) {
    counts_[j] = static_cast<std::uint16_t>(counts_[i] + counts_[i + 1]);
    child_[j] = static_cast<std::uint16_t>(i);
    parent_[i] = parent_[i + 1] = static_cast<std::uint16_t>(j);
  }
  counts_[kTreeSize] = 0xFFFF;
  parent_[kRootNode] = 0;
}

HuffmanModel::Code HuffmanModel::CodeOf(int symbol) const {
  std::uint32_t bits = 0;
  int length = 0;
  int x = parent_[kTreeSize + symbol];
  do {
    const int up = parent_[x];
    // The second child of a pair sits one above the first.
    bits |= static_cast<std::uint32_t>(x - child_[up]) << length;
    ++length;
    x = up;
  } while (x != kRootNode);
  return {bits, length};
}

void HuffmanModel::Update(int symbol) {
  if (counts_[kRootNode] == kCountLimit) Rebuild();
  int x = parent_[kTreeSize + symbol];
  do {
    const std::uint16_t k = ++counts_[x];
    if (counts_[x + 1] < k) {
      int l = x + 1;
      while (counts_[l] < k) ++l;
      --l;
      counts_[x] = counts_[l];
      counts_[l] = k;
      const int i = child_[x];
      parent_[i] = static_cast<std::uint16_t>(l);
      if (i < kTreeSize) parent_[i + 1] = static_cast<std::uint16_t>(l);
      const int j = child_[l];
      child_[l] = static_cast<std::uint16_t>(i);
      parent_[j] = static_cast<std::uint16_t>(x);
      if (j < kTreeSize) parent_[j + 1] = static_cast<std::uint16_t>(x);
      child_[x] = static_cast<std::uint16_t>(j);
      x = l;
    }
    x = parent_[x];
  } while (x != 0);
}

void HuffmanModel::Rebuild() {
  int j = 0;
  for (int i = 0; i < kTreeSize; ++i) {
    if (child_[i] >= kTreeSize) {
      counts_[j] = static_cast<std::uint16_t>((counts_[i] + 1) / 2);
      child_[j] = child_[i];
      ++j;
    }
  }
  for (int i = 0, n = kSymbolCount; n < kTreeSize; ++n, i += 2) {
    const std::uint16_t f = static_cast<std::uint16_t>(counts_[i] + counts_[i + 1]);
    int k = n - 1;
    while (f < counts_[k]) --k;
    ++k;
    std::memmove(&counts_[k + 1], &counts_[k], sizeof counts_[0] * static_cast<std::size_t>(n - k));
    std::memmove(&child_[k + 1], &child_[k], sizeof child_[0] * static_cast<std::size_t>(n - k));
    counts_[k] = f;
    child_[k] = static_cast<std::uint16_t>(i);
  }
  for (int i = 0; i < kTreeSize; ++i) {
    const int k = child_[i];
    if (k >= kTreeSize) {
      parent_[k] = static_cast<std::uint16_t>(i);
    } else {
      parent_[k] = parent_[k + 1] = static_cast<std::uint16_t>(i);
    }
  }
}

void HuffmanModel::CodeLengths(std::array<std::uint8_t, kSymbolCount>& lengths) const {
  // Parents sit above their children, so one downward sweep sees every
  // parent's depth before its children's.
  std::uint8_t depth[kTreeSize];
  depth[kRootNode] = 0;
  for (int i = kRootNode; i >= 0; --i) {
    const int c = child_[i];
    if (c >= kTreeSize) {
      lengths[static_cast<std::size_t>(c - kTreeSize)] = depth[i];
    } else {
      depth[c] = depth[c + 1] = static_cast<std::uint8_t>(depth[i] + 1);
    }
  }
}
