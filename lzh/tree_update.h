// The update of the code tree, inline: after the walk down the tree, the
// climb back up is where a decode spends its time. Included by decoder.h and
// code_table.cpp; UpdateTree (code_tree.h) is the same update out of line,
// for a tree that no table follows.
#pragma once

#include <cstddef>
#include <cstdint>

// The scan of the update compares eight counts at once where SSE2 is there
// (always on x86-64); elsewhere, as in the launcher's i686 build, and in the
// tests that check that build's path on the host (LZH_PORTABLE_SCAN), one at
// a time.
#if defined(__SSE2__) && !defined(LZH_PORTABLE_SCAN)
#define LZH_SSE2_SCAN 1
#include <emmintrin.h>
#endif

#include "lzh/code_table.h"
#include "lzh/code_tree.h"
#include "lzh/format.h"

namespace lzh_detail {

// Index of the last node of the run of nodes holding `value` that starts at
// `from` (Counts[from] == value). The run ends at the latest before the stop
// value at 627; the table's padding lets several counts be compared at once.
inline std::size_t LastOfRun(const std::uint16_t* counts, std::size_t from, unsigned value) {
  std::size_t l = from + 1;
  // Most runs are one or two nodes long: look at the next node before
  // comparing in blocks.
  if (counts[l] != value) return from;
#if defined(LZH_SSE2_SCAN)
  ++l;
  const __m128i pattern = _mm_set1_epi16(static_cast<short>(value));
  for (;;) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + l));
    const unsigned equal =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, pattern)));
    if (equal != 0xFFFFu) return l + static_cast<unsigned>(__builtin_ctz(~equal)) / 2 - 1;
    l += 8;
  }
#else
  while (counts[l + 1] == value) ++l;
  return l;
#endif
}

// The update of a tree that no table follows (UpdateTree, the encoder's).
struct NoTable {
  std::size_t Exchanged(const CodeTree&, std::size_t, std::size_t l, std::size_t, std::size_t) const { return l; }
};

// Node x has just passed the nodes above it that held its old count k - 1:
// it changes places with the last of them, which keeps the table in count
// order. Returns the place where x's subtree now is. `table` is told which
// nodes exchanged and what they held (code_table.h). Out of line: most
// steps of the climb exchange nothing, and the climb's loop keeps to a few
// registers without it.
template <typename Table>
[[gnu::noinline]] std::size_t Exchange(CodeTree& tree, Table table, std::size_t x, unsigned k) {
  std::uint16_t* const counts = tree.Counts;
  std::uint16_t* const child = tree.Child;
  std::uint16_t* const parent = tree.Parent;
  const std::size_t l = LastOfRun(counts, x + 1, k - 1);
  counts[x] = static_cast<std::uint16_t>(k - 1);
  counts[l] = static_cast<std::uint16_t>(k);
  const std::size_t i = child[x];
  const std::size_t j = child[l];
  // A leaf has one parent link; an inner node's second child, at the next
  // index, follows it too. A leaf's link is written twice instead, so that
  // neither needs a branch.
  parent[i] = static_cast<std::uint16_t>(l);
  parent[i + (i < kLeafBase)] = static_cast<std::uint16_t>(l);
  child[l] = static_cast<std::uint16_t>(i);
  parent[j] = static_cast<std::uint16_t>(x);
  parent[j + (j < kLeafBase)] = static_cast<std::uint16_t>(x);
  child[x] = static_cast<std::uint16_t>(j);
  return table.Exchanged(tree, x, l, i, j);
}

// The decoder's exchange, made once, in code_table.cpp.
extern template std::size_t Exchange<KeepTable>(CodeTree&, KeepTable, std::size_t, unsigned);

// Every node from x up to the root gains one, following the parent links.
// Indexes are word-sized so that x + 1 folds into the address; the count is
// 16 bits wide so that the compiler compares it with its neighbour in memory.
template <typename Table>
[[gnu::always_inline]] inline void UpdateFrom(CodeTree& tree, Table table, std::size_t x) {
  do {
    // No count passes kCountLimit: the root is rebuilt before it would.
    const auto k = static_cast<std::uint16_t>(tree.Counts[x] + 1);
    tree.Counts[x] = k;
    if (tree.Counts[x + 1] < k) [[unlikely]]
      x = Exchange(tree, table, x, k);
    x = tree.Parent[x];
  } while (x != 0);
}

// UpdateFrom for node x on `level` (1 or more) of a tree that `table`
// follows, counted: the climb takes as many steps as there are levels above
// the node where it is, and then raises the root. The test that ends it
// needs no count or link from the tree, so that it is settled as soon as the
// climb starts, not only when the climb has reached the root.
[[gnu::always_inline]] inline void UpdateUp(CodeTree& tree, CodeTable& table, std::size_t x, unsigned level) {
  do {
    const auto k = static_cast<std::uint16_t>(tree.Counts[x] + 1);
    tree.Counts[x] = k;
    if (tree.Counts[x + 1] < k) [[unlikely]] {
      x = Exchange(tree, KeepTable{&table}, x, k);
      level = table.Level[x];
    }
    x = tree.Parent[x];
  } while (--level != 0);  // every node but the root has a level of 1 or more
  ++tree.Counts[kRootNode];
}

}  // namespace lzh_detail
