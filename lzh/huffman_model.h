// The encoder's copy of the decoder's adaptive code tree for literals and
// copy lengths. The encoder must hold exactly the tree that the decoder will
// hold at every step, so this is the same table layout with the same update
// and rebuild, step for step; only the direction differs (leaf to root).
#pragma once

#include <array>
#include <cstdint>

#include "lzh/encoder_constants.h"

class HuffmanModel {
 public:
  HuffmanModel() { Reset(); }

  // The initial tree that every stream starts from.
  void Reset();

  struct Code {
    std::uint32_t bits;  // the first bit to send is bit (length - 1)
    int length;
  };

  // The codeword of `symbol` (0..313) under the current tree.
  Code CodeOf(int symbol) const;

  // Counts one more `symbol`, exactly as the decoder does after decoding it
  // (rebuilding first when the root count has reached the limit).
  void Update(int symbol);

  // Current codeword length of every symbol.
  void CodeLengths(std::array<std::uint8_t, kSymbolCount>& lengths) const;

  std::uint16_t RootCount() const { return counts_[kRootNode]; }

 private:
  void Rebuild();

  // Entry kTreeSize of counts_ is the stop value of the upward scan.
  std::uint16_t counts_[kTreeSize + 1];
  // Internal node: index of its first child; leaf: kTreeSize + symbol.
  std::uint16_t child_[kTreeSize];
  // Parent of each node, then (from kTreeSize on) the leaf of each symbol.
  std::uint16_t parent_[kTreeSize + kSymbolCount];
};
