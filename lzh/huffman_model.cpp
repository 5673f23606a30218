#include "lzh/huffman_model.h"

void HuffmanModel::CodeLengths(std::array<std::uint8_t, kSymbolCount>& lengths) const {
  // Parents sit above their children, so one downward sweep sees every
  // parent's depth before its children's.
  std::uint8_t depth[kTreeSize];
  depth[kRootNode] = 0;
  for (int i = kRootNode; i >= 0; --i) {
    const int c = tree_.Child[i];
    if (c >= kLeafBase) {
      lengths[static_cast<std::size_t>(c - kLeafBase)] = depth[i];
    } else {
      depth[c] = depth[c + 1] = static_cast<std::uint8_t>(depth[i] + 1);
    }
  }
}
