#include "lzh/code_tree.h"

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
}

[[gnu::noinline]] void RebuildTree(CodeTree& tree) {
  std::uint16_t* const counts = tree.Counts;
  std::uint16_t* const child = tree.Child;
  // Gather the leaves in their order, which keeps their halved counts in
  // order too.
  std::uint16_t leaf_count[kSymbolCount];
  std::uint16_t leaf_child[kSymbolCount];
  int leaves = 0;
  for (int i = 0; i < kTreeSize; ++i) {
    if (child[i] >= kLeafBase) {
      leaf_count[leaves] = static_cast<std::uint16_t>((counts[i] + 1) / 2);
      leaf_child[leaves] = child[i];
      ++leaves;
    }
  }
  // Pair the nodes from the bottom up, nodes 2j and 2j + 1 into the j-th new
  // node, which goes after every node whose count is not above its own. The
  // table stays in count order, so the new nodes' counts never decrease, and
  // each one lands above the pair that made it: the table is the merge of
  // the leaves and the new nodes in the order they are made, a leaf first
  // where the counts are equal. It is written from the bottom up, each entry
  // before the pair that reads it.
  struct Made {
    std::uint16_t Count;
    std::uint16_t FirstChild;
  };
  Made made[kSymbolCount - 1];
  int next_leaf = 0;  // the next leaf to place
  int next_made = 0;  // the next new node to place
  int placed = 0;     // entries written
  int pair = 0;       // the first node of the next pair
  for (int m = 0; m < kSymbolCount - 1; ++m, pair += 2) {
    while (placed < pair + 2) {
      if (next_made == m || (next_leaf < leaves && leaf_count[next_leaf] <= made[next_made].Count)) {
        counts[placed] = leaf_count[next_leaf];
        child[placed] = leaf_child[next_leaf];
        ++next_leaf;
      } else {
        counts[placed] = made[next_made].Count;
        child[placed] = made[next_made].FirstChild;
        ++next_made;
      }
      ++placed;
    }
    made[m] = {static_cast<std::uint16_t>(counts[pair] + counts[pair + 1]),
               static_cast<std::uint16_t>(pair)};
  }
  // What is left is the last new node, the root.
  for (; placed < kTreeSize; ++placed, ++next_made) {
    counts[placed] = made[next_made].Count;
    child[placed] = made[next_made].FirstChild;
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
  lzh_detail::UpdateFrom(tree, lzh_detail::NoTable{}, tree.Parent[kLeafBase + symbol]);
}
