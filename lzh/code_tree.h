// The adaptive Huffman code tree of the decoder, exposed for its tests and for
// the encoder, which must adapt its tree in exactly the same way.
//
// Nodes live in one table kept in count order: the counts of nodes 0 to 626
// never decrease with the index, the two children of a node sit at adjacent
// indexes, every parent above its children, node 626 is the root. An update
// is then one walk from the leaf to the root with at most one exchange per
// level, and no sorting.
#pragma once

#include <cstdint>

#include "lzh/format.h"

// The first symbol whose update finds the root at kCountLimit, and so rebuilds
// the tree, in a stream: the root starts at kSymbolCount and each symbol adds 1.
inline constexpr int kFirstRebuildSymbol = kCountLimit - kSymbolCount + 1;
static_assert(kFirstRebuildSymbol == 32455);

// A child link at or above this value is a leaf: kLeafBase + symbol.
inline constexpr std::uint16_t kLeafBase = kTreeSize;

struct CodeTree {
  // Entry 627 is a stop value (65535) that ends the upward scans; the entries
  // after it pad the table so that the update may compare several counts at
  // once without reading past its end.
  static constexpr int kCountsPadded = kTreeSize + 1 + 15;
  alignas(16) std::uint16_t Counts[kCountsPadded];
  // For an internal node the index of its first child; for a leaf
  // kLeafBase + its symbol.
  std::uint16_t Child[kTreeSize];
  // Entries 0 to 626: the parent of each node (0 for the root). Entries
  // 627 + s: the node that holds the leaf of symbol s.
  std::uint16_t Parent[kTreeSize + kSymbolCount];
};

// Builds the initial tree: every count 1, symbols 0..115 with 9-bit and
// symbols 116..313 with 8-bit codes.
void InitTree(CodeTree& tree);

// Adds one to the counts on the path of symbol s (0..313) and restores the
// order; rebuilds first when the root count has reached kCountLimit.
void UpdateTree(CodeTree& tree, unsigned symbol);

// Halves the leaf counts (rounding up) and builds the tree anew.
void RebuildTree(CodeTree& tree);
