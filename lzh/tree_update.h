// The update of the code tree as the decode loop runs it, inline: the walk
// down the tree and the update after it are where a decode spends its time.
// Included by decoder.h; UpdateTree (code_tree.h) is the same update out of
// line.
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

// Node x has just passed the nodes above it that held its old count k - 1:
// it changes places with the last of them, which keeps the table in count
// order. Returns the place where x's subtree now is.
[[gnu::always_inline]] inline std::size_t Exchange(CodeTree& tree, std::size_t x, unsigned k) {
  std::uint16_t* const counts = tree.Counts;
  std::uint16_t* const child = tree.Child;
  std::uint16_t* const parent = tree.Parent;
  const std::size_t l = LastOfRun(counts, x + 1, k - 1);
  counts[x] = counts[l];
  counts[l] = static_cast<std::uint16_t>(k);
  const std::size_t i = child[x];
  const std::size_t j = child[l];
  // A leaf has one parent link; an inner node's second child, at the next
  // index, follows it too.
  parent[i] = static_cast<std::uint16_t>(l);
  parent[i < kLeafBase ? i + 1 : CodeTree::kParentScratch] = static_cast<std::uint16_t>(l);
  child[l] = static_cast<std::uint16_t>(i);
  parent[j] = static_cast<std::uint16_t>(x);
  parent[j < kLeafBase ? j + 1 : CodeTree::kParentScratch] = static_cast<std::uint16_t>(x);
  child[x] = static_cast<std::uint16_t>(j);
  return l;
}

// Every node from x up to the root gains one, following the parent links.
// Indexes are word-sized so that x + 1 folds into the address.
[[gnu::always_inline]] inline void UpdateFrom(CodeTree& tree, std::size_t x) {
  std::uint16_t* const counts = tree.Counts;
  do {
    // No count passes kCountLimit: the root is rebuilt before it would.
    const unsigned k = counts[x] + 1u;
    counts[x] = static_cast<std::uint16_t>(k);
    if (counts[x + 1] < k) x = Exchange(tree, x, k);
    x = tree.Parent[x];
  } while (x != 0);
}

// The decode loop raises every node on its way down from the root, and notes
// the deepest node on the path whose right neighbour had the same count: the
// update would exchange it there. The raises cannot disturb the test of a
// deeper node: the right neighbour of a node on the path is never below it on
// the path (children sit at lower indexes) and, when it is above, has a
// higher count anyway, raised or not. So the nodes below the noted one are
// done: the update would only have raised them. From the noted node up the
// update runs as usual, on counts that are already raised, for as long as it
// climbs the path of the walk. An exchange may move the subtree under another
// parent; from there on the update climbs other nodes, so the raises on the
// rest of the walk's path are taken back (its links are intact: no node of it
// lies in an exchanged subtree, whose counts are all lower) and the update
// goes on as usual.
[[gnu::noinline]] inline void FinishUpdate(CodeTree& tree, std::size_t noted) {
  std::uint16_t* const counts = tree.Counts;
  std::uint16_t* const parent = tree.Parent;
  std::size_t x = noted;
  do {
    const unsigned k = counts[x];  // raised by the walk
    if (counts[x + 1] < k) {
      const std::size_t walked = parent[x];
      x = Exchange(tree, x, k);
      if (parent[x] != walked) {
        for (std::size_t y = walked;; y = parent[y]) {
          --counts[y];
          if (y == kRootNode) break;
        }
        UpdateFrom(tree, parent[x]);
        return;
      }
    }
    x = parent[x];
  } while (x != 0);
}

}  // namespace lzh_detail
