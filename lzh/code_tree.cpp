#include "lzh/code_tree.h"

#include <cstring>

#include "lzh/tree_update.h"

void InitTree(CodeTree& tree) {
  for (int s = 0; s < kSymbolCount; ++s) {
    tree.Counts[s] = 1;
    tree.Child[s] = static_cast<std::uint16_t>(kLeafBase + s);
    tree.Parent[kLeafBase + s] = static_cast<std::uint16_t>(s);
  }
  int i = 0;
  for (int j = kSymbolCount; j < kTreeSize; ++j, i += 2) {
    tree.Counts[j] = static_cast<std::uint16_t>(tree.Counts[i] + tree.Counts[i + 1]);
    tree.Child[j] = static_cast<std::uint16_t>(i);
    tree.Parent[i] = tree.Parent[i + 1] = static_cast<std::uint16_t>(j);
  }
  // The stop value, and the padding behind it, end every upward scan.
  for (int k = kTreeSize; k < CodeTree::kCountsPadded; ++k) tree.Counts[k] = 0xFFFF;
  tree.Parent[kRootNode] = 0;
  tree.Parent[CodeTree::kParentScratch] = 0;
}

[[gnu::noinline]] void RebuildTree(CodeTree& tree) {
  std::uint16_t* const counts = tree.Counts;
  std::uint16_t* const child = tree.Child;
  // Gather the leaves at the bottom in their order, which keeps their halved
  // counts in order too.
  int j = 0;
  for (int i = 0; i < kTreeSize; ++i) {
    if (child[i] >= kLeafBase) {
      counts[j] = static_cast<std::uint16_t>((counts[i] + 1) / 2);
      child[j] = child[i];
      ++j;
    }
  }
  // Pair the nodes from the bottom up; each new node is inserted after every
  // node whose count is not above its own. New nodes mostly belong near the
  // top, so the place is searched from there.
  int i = 0;
  for (j = kSymbolCount; j < kTreeSize; ++j, i += 2) {
    const unsigned f = static_cast<unsigned>(counts[i]) + counts[i + 1];
    int k = j - 1;
    while (f < counts[k]) --k;
    ++k;
    const std::size_t moved = static_cast<std::size_t>(j - k);
    std::memmove(counts + k + 1, counts + k, moved * sizeof *counts);
    std::memmove(child + k + 1, child + k, moved * sizeof *child);
    counts[k] = static_cast<std::uint16_t>(f);
    child[k] = static_cast<std::uint16_t>(i);
  }
  std::uint16_t* const parent = tree.Parent;
  for (int n = 0; n < kTreeSize; ++n) {
    const unsigned c = child[n];
    parent[c] = static_cast<std::uint16_t>(n);
    if (c < kLeafBase) parent[c + 1] = static_cast<std::uint16_t>(n);
  }
  parent[kRootNode] = 0;
}

void UpdateTree(CodeTree& tree, unsigned symbol) {
  if (tree.Counts[kRootNode] == kCountLimit) [[unlikely]]
    RebuildTree(tree);
  lzh_detail::UpdateFrom(tree, tree.Parent[kLeafBase + symbol]);
}
