#include "lzh/code_table.h"

#include "lzh/tree_update.h"

namespace {

// Moves every node below node n `by` levels.
[[gnu::noinline]] void Relevel(const CodeTree& tree, CodeTable& table, std::size_t n, int by) {
  for (std::size_t c = tree.Child[n]; c < kLeafBase; c = tree.Child[c + 1]) {
    table.Level[c] = static_cast<std::uint8_t>(table.Level[c] + by);
    table.Level[c + 1] = static_cast<std::uint8_t>(table.Level[c + 1] + by);
    Relevel(tree, table, c, by);
  }
}

// Writes the entries under node n, on `level` (below kTableBits) with
// `code`, and the codes of n and of the nodes below it on the table's levels.
[[gnu::noinline]] void Rewrite(const CodeTree& tree, CodeTable& table, std::size_t n, int level, unsigned code) {
  table.Code[n] = static_cast<std::uint8_t>(code);
  const std::size_t c = tree.Child[n];
  if (c >= kLeafBase) {
    const auto entry = static_cast<std::uint16_t>(n | static_cast<unsigned>(level) << kEntryNodeBits);
    std::uint16_t* const first = table.Entry + (code << (kTableBits - level));
    for (unsigned e = 0; e < (1u << (kTableBits - level)); ++e) first[e] = entry;
  } else if (level == kTableBits - 1) {
    // Most often: the two entries of n's two children.
    table.Entry[2 * code] = static_cast<std::uint16_t>(c | kTableBits << kEntryNodeBits);
    table.Entry[2 * code + 1] = static_cast<std::uint16_t>((c + 1) | kTableBits << kEntryNodeBits);
  } else {
    Rewrite(tree, table, c, level + 1, code << 1);
    Rewrite(tree, table, c + 1, level + 1, code << 1 | 1u);
  }
}

// Rewrite for node n, when it is on the table's levels.
void RewriteIfHeld(const CodeTree& tree, CodeTable& table, std::size_t n) {
  const int level = table.Level[n];
  if (level < kTableBits) Rewrite(tree, table, n, level, table.Code[n]);
}

}  // namespace

void BuildTable(const CodeTree& tree, CodeTable& table) {
  // Parents sit above their children: one sweep down gives every level.
  table.Level[kRootNode] = 0;
  for (std::size_t n = kRootNode + 1; n-- > 0;) {
    const std::size_t c = tree.Child[n];
    if (c < kLeafBase) table.Level[c] = table.Level[c + 1] = static_cast<std::uint8_t>(table.Level[n] + 1);
  }
  const std::size_t c = tree.Child[kRootNode];
  Rewrite(tree, table, c, 1, 0);
  Rewrite(tree, table, c + 1, 1, 1);
}

std::size_t Retable(const CodeTree& tree, CodeTable& table, std::size_t x, std::size_t l) {
  // The subtree that x held is now l's, and the other way round.
  const int by = table.Level[l] - table.Level[x];
  if (by != 0) {
    Relevel(tree, table, l, by);
    Relevel(tree, table, x, -by);
  }
  RewriteIfHeld(tree, table, x);
  RewriteIfHeld(tree, table, l);
  return l;
}

template std::size_t lzh_detail::Exchange<lzh_detail::KeepTable>(CodeTree&, lzh_detail::KeepTable, std::size_t,
                                                                  unsigned);

void UpdateTreeAndTable(CodeTree& tree, CodeTable& table, unsigned symbol) {
  if (tree.Counts[kRootNode] == kCountLimit) {
    RebuildTree(tree);
    BuildTable(tree, table);
  }
  lzh_detail::UpdateFrom(tree, lzh_detail::KeepTable{&table}, tree.Parent[kLeafBase + symbol]);
}
