// What the decoder keeps beside its code tree so that a symbol costs one
// table read instead of one step per bit, and its update one counted climb:
// for each value of the next kTableBits bits of the stream, the node that
// the walk down from the root reaches on them; the level of every node; and
// for the nodes on the table's levels the bits that lead to them, which say
// where their entries are. 1,766 bytes in all. The encoder has none of it:
// it reads its tree from the leaves up (huffman_model.h).
//
// Both change only where a child link changes: where the update exchanges
// two nodes (tree_update.h) or the tree is rebuilt, so they are kept current
// there, by the exchange itself. An exchange swaps what two nodes hold, and
// the two nodes have the same count. When both hold leaves, nothing changes:
// an entry names a node, not its symbol, and a leaf has nothing below it.
// Otherwise the subtrees held change places: the levels below them change
// when the two nodes are on different levels (seldom: nodes of the same
// count nearly always are on the same level), and the entries below a node
// on levels 1 to kTableBits - 1 (2^(kTableBits - level) of them) are written
// anew.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzh/code_tree.h"
#include "lzh/format.h"

inline constexpr int kTableBits = 8;
inline constexpr int kTableEntries = 1 << kTableBits;

// An entry: the node (0..626) in its low bits and, above them, how many bits
// lead to it.
inline constexpr int kEntryNodeBits = 10;
static_assert(kTreeSize <= (1 << kEntryNodeBits) && kTableBits < (1 << (16 - kEntryNodeBits)));

struct CodeTable {
  // Entry v: the node that the bits of v lead to from the root, one level
  // per bit, at the first leaf or on level kTableBits, whichever comes first.
  std::uint16_t Entry[kTableEntries];
  // The level of each node: 0 for the root, 1 for its children, and so on;
  // the length of the codeword of a leaf that the node holds.
  std::uint8_t Level[kTreeSize];
  // For each node on levels 1 to kTableBits - 1, the bits that lead to it
  // from the root (what is kept for other nodes means nothing).
  std::uint8_t Code[kTreeSize];
};
static_assert(kTableBits - 1 <= 8, "a code on the table's levels must fit a byte");

// Builds the table of `tree` anew (after InitTree or RebuildTree).
void BuildTable(const CodeTree& tree, CodeTable& table);

// Brings the table up to date after nodes x and l exchanged what they held,
// where at least one of them held an inner node. Returns l, so that the
// exchange can end with it.
std::size_t Retable(const CodeTree& tree, CodeTable& table, std::size_t x, std::size_t l);

// UpdateTree (code_tree.h) for a tree that `table` follows: rebuilds both
// when the root count has reached kCountLimit.
void UpdateTreeAndTable(CodeTree& tree, CodeTable& table, unsigned symbol);

namespace lzh_detail {

// What the update does to the decoder's table when it exchanges nodes x and
// l, which held child links i and j (see above); returns l.
struct KeepTable {
  CodeTable* table;
  [[gnu::always_inline]] std::size_t Exchanged(const CodeTree& tree, std::size_t x, std::size_t l, std::size_t i,
                                               std::size_t j) const {
    const unsigned level = table->Level[x];
    const bool moved = (level != table->Level[l]) | (level < kTableBits);
    if (moved & ((i < kLeafBase) | (j < kLeafBase))) [[unlikely]]
      return Retable(tree, *table, x, l);
    return l;
  }
};

}  // namespace lzh_detail
