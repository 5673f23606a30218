// The encoder's view of the decoder's adaptive code tree. The encoder must
// hold exactly the tree that the decoder will hold at every step, so it keeps
// the decoder's own table (CodeTree) and adapts it with the decoder's own
// update; it only reads it the other way round, from leaf to root.
#pragma once

#include <array>
#include <cstdint>

#include "lzh/code_tree.h"
#include "lzh/format.h"

class HuffmanModel {
 public:
  HuffmanModel() { Reset(); }

  // The initial tree that every stream starts from.
  void Reset() { InitTree(tree_); }

  struct Code {
    std::uint32_t bits;  // the first bit to send is bit (length - 1)
    int length;
  };

  // The codeword of `symbol` (0..313) under the current tree.
  Code CodeOf(int symbol) const {
    std::uint32_t bits = 0;
    int length = 0;
    int x = tree_.Parent[kLeafBase + symbol];
    do {
      const int up = tree_.Parent[x];
      // Bit 0 leads to the first child of a pair, bit 1 to the one above it.
      bits |= static_cast<std::uint32_t>(x - tree_.Child[up]) << length;
      ++length;
      x = up;
    } while (x != kRootNode);
    return {bits, length};
  }

  // Counts one more `symbol`, exactly as the decoder does after decoding it.
  void Update(int symbol) { UpdateTree(tree_, static_cast<unsigned>(symbol)); }

  // Current codeword length of every symbol.
  void CodeLengths(std::array<std::uint8_t, kSymbolCount>& lengths) const;

 private:
  CodeTree tree_;
};
