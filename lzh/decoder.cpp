#include "lzh/decoder.h"

#include <array>
#include <cstring>
#include <new>

// The scan of the update compares eight counts at once where SSE2 is there
// (always on x86-64); elsewhere, as in the launcher's i686 build, and in the
// tests that check that build's path on the host (LZH_PORTABLE_SCAN), one at
// a time.
#if defined(__SSE2__) && !defined(LZH_PORTABLE_SCAN)
#define LZH_SSE2_SCAN 1
#include <emmintrin.h>
#endif

#include "base/exception.h"
#include "lzh/code_tree.h"
#include "lzh/memory.h"

namespace {

// ---------------------------------------------------------------------------
// Position code: the upper six bits u of a copy position have a canonical
// prefix code of 3 to 8 bits; both tables are indexed by the first eight bits
// of the code, so one lookup gives u and the codeword's length.

struct PositionTables {
  std::array<std::uint8_t, 256> Upper{};
  std::array<std::uint8_t, 256> Bits{};
};

// How many values of u have a codeword of each length 3..8.
constexpr int kPositionCodeCount[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};

constexpr PositionTables MakePositionTables() {
  PositionTables t;
  int u = 0;
  int code = 0;
  int b = 0;
  for (int length = 3; length <= 8; ++length) {
    for (int n = 0; n < kPositionCodeCount[length]; ++n, ++u, ++code) {
      // Each codeword of `length` bits fills the entries that begin with it.
      const int first = code << (8 - length);
      for (int e = 0; e < (1 << (8 - length)); ++e) {
        t.Upper[first + e] = static_cast<std::uint8_t>(u);
        t.Bits[first + e] = static_cast<std::uint8_t>(length);
        ++b;
      }
    }
    code <<= 1;  // the next length's first codeword: previous + 1, shifted
  }
  return b == 256 && u == 64 ? t : PositionTables{};
}

constexpr PositionTables kPosition = MakePositionTables();
static_assert(kPosition.Bits[0] == 3 && kPosition.Upper[31] == 0);
static_assert(kPosition.Upper[32] == 1 && kPosition.Upper[79] == 3 && kPosition.Bits[79] == 4);
static_assert(kPosition.Upper[80] == 4 && kPosition.Upper[143] == 11 && kPosition.Bits[143] == 5);
static_assert(kPosition.Upper[144] == 12 && kPosition.Upper[191] == 23 && kPosition.Bits[191] == 6);
static_assert(kPosition.Upper[192] == 24 && kPosition.Upper[239] == 47 && kPosition.Bits[239] == 7);
static_assert(kPosition.Upper[240] == 48 && kPosition.Upper[255] == 63 && kPosition.Bits[255] == 8);

// ---------------------------------------------------------------------------
// The decoder's module state: the tables of the decode that is running,
// obtained afresh for each decode and released when it ends. They are one
// block, so that the decode loop reaches all of them from one address.

struct DecodeTables {
  CodeTree Tree;
  // The nodes on the way down to the symbol being decoded: the root at 0, the
  // leaf's node at the symbol's depth. No way down is longer than the tree.
  std::uint16_t Path[kTreeSize];
  std::uint8_t Window[kWindowSize];
};

struct DecoderState {
  DecodeTables* Tables = nullptr;
  BlockProc Source = nullptr;  // the byte source of the decode that runs

  void Reset() noexcept {
    LzhRelease(Tables);
    Tables = nullptr;
    Source = nullptr;
  }
};

DecoderState Decoder;

// ---------------------------------------------------------------------------
// Bit input. The stream is one string of bits, each byte most significant bit
// first. Before each read the buffer is topped up, one source call per byte,
// whenever it holds 8 bits or fewer; it then holds 9 to 16, so a read of up to
// 8 bits never needs a second refill, and the source is asked for exactly one
// byte beyond the byte that holds the last bit used.
//
// The bits held sit at the top of one 64-bit word, next bit at bit 63,
// followed by a single marker bit; everything below the marker is zero. The
// marker's place tells how many bits are held, so buffer and count live in one
// register and taking a bit is one shift.

constexpr std::uint64_t kEmptyBits = std::uint64_t{1} << 63;

// True when 8 bits or fewer are held: the marker is at bit 55 or above.
inline bool NeedsRefill(std::uint64_t bits) { return (bits << 9) == 0; }

// Out of line, and with the source fetched here, so that the decode loop
// keeps its registers for the walk down the tree.
[[gnu::noinline]] std::uint64_t Refill(std::uint64_t bits) {
  const BlockProc source = Decoder.Source;
  do {
    std::uint8_t byte = 0;
    std::uint16_t moved = 0;
    source(&byte, 1, moved);
    // A source that moved nothing (end of input) supplies zero bits.
    const std::uint64_t v = moved == 1 ? byte : 0u;
    // The byte takes the marker's place; the marker moves 8 bits down.
    const int marker = __builtin_ctzll(bits);
    bits = (bits ^ (std::uint64_t{1} << marker)) | (((v << 1) | 1) << (marker - 8));
  } while (NeedsRefill(bits));
  return bits;
}

// Takes `count` (1..8) bits at once, with the refills that taking them one
// at a time would make, at the same points: as many bits as are held beyond
// 8, then a refill, then the rest.
inline unsigned ReadBits(std::uint64_t& bits, unsigned count) {
  if (NeedsRefill(bits)) bits = Refill(bits);
  const unsigned spare = 63u - static_cast<unsigned>(__builtin_ctzll(bits)) - 8u;
  if (count <= spare) {
    const unsigned v = static_cast<unsigned>(bits >> (64 - count));
    bits <<= count;
    return v;
  }
  const unsigned high = static_cast<unsigned>(bits >> (64 - spare));
  bits = Refill(bits << spare);
  const unsigned rest = count - spare;
  const unsigned v = (high << rest) | static_cast<unsigned>(bits >> (64 - rest));
  bits <<= rest;
  return v;
}


void AllocTables() {
  try {
    Decoder.Tables = static_cast<DecodeTables*>(LzhAllocate(sizeof(DecodeTables)));
  } catch (...) {
    Decoder.Reset();
    throw ElzhException("LZH : Cannot get memory for dictionary tables");
  }
}

// Releasing memory cannot fail here, so the release never raises.
void FreeTables() noexcept { Decoder.Reset(); }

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

[[gnu::always_inline]] inline void Update(CodeTree& tree, unsigned symbol) {
  if (tree.Counts[kRootNode] == kCountLimit) [[unlikely]]
    RebuildTree(tree);
  UpdateFrom(tree, tree.Parent[kLeafBase + symbol]);
}

// The decode loop notes, on its way down from the root, the deepest node on
// the path whose right neighbour has the same count: the update would
// exchange it there. The update's own raises below that level cannot disturb
// the test: they touch only nodes on the path, and the right neighbour of a
// node on the path is never below it on the path (children sit at lower
// indexes) and, when it is above, has a higher count anyway. So the update
// can be finished from
// the record: the nodes below that level only gain one each, and from that
// level up the update runs as usual; with no level noted (0: the root is never
// exchanged), every node on the path gains one. `path` holds the nodes from
// the root (level 0) to the leaf's.
[[gnu::always_inline]] inline void FinishUpdate(CodeTree& tree, const std::uint16_t* path,
                                                std::size_t depth, std::size_t from) {
  std::uint16_t* const counts = tree.Counts;
  if (from == 0) [[likely]] {
    for (std::size_t level = 0; level <= depth; ++level) ++counts[path[level]];
    return;
  }
  for (std::size_t level = depth; level > from; --level) ++counts[path[level]];
  UpdateFrom(tree, path[from]);
}

}  // namespace

// ---------------------------------------------------------------------------
// The code tree.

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

void UpdateTree(CodeTree& tree, unsigned symbol) { Update(tree, symbol); }

// ---------------------------------------------------------------------------
// The decode loop.

void LzhDecode(std::int32_t size, BlockProc source, BlockProc sink) {
  AllocTables();
  struct Release {
    ~Release() { FreeTables(); }
  } release;

  DecodeTables& t = *Decoder.Tables;
  CodeTree& tree = t.Tree;
  InitTree(tree);
  // Early copies may reach back before the start of the output: they find
  // spaces. The tail that the first copies could reach past the spaces is
  // cleared, so that no output depends on memory never written.
  std::memset(t.Window, kWindowFill, kInitialWritePos);
  std::memset(t.Window + kInitialWritePos, 0, kWindowSize - kInitialWritePos);
  t.Path[0] = kRootNode;

  Decoder.Source = source;
  std::uint64_t bits = kEmptyBits;
  const auto read_bit = [&bits] {
    if (NeedsRefill(bits)) bits = Refill(bits);
    const unsigned bit = static_cast<unsigned>(bits >> 63);
    bits <<= 1;
    return bit;
  };
  unsigned r = kInitialWritePos;
  // Wide enough to pass the largest size by a whole copy.
  std::int64_t produced = 0;

  while (produced < size) {
    unsigned symbol;
    if (tree.Counts[kRootNode] != kCountLimit) [[likely]] {
      // Walk down from the root, one bit per level, noting where the update
      // will exchange a node (see FinishUpdate).
      std::size_t noted = 0;  // the deepest level where an exchange is due
      std::size_t depth = 0;
      std::size_t x = tree.Child[kRootNode];
      do {
        const std::size_t node = x + read_bit();
        t.Path[++depth] = static_cast<std::uint16_t>(node);
        noted = tree.Counts[node + 1] == tree.Counts[node] ? depth : noted;
        x = tree.Child[node];
      } while (x < kLeafBase);
      FinishUpdate(tree, t.Path, depth, noted);
      symbol = static_cast<unsigned>(x - kLeafBase);
    } else {
      // The update of this symbol rebuilds the tree first.
      std::size_t x = tree.Child[kRootNode];
      while (x < kLeafBase) x = tree.Child[x + read_bit()];
      symbol = static_cast<unsigned>(x - kLeafBase);
      Update(tree, symbol);
    }

    std::uint16_t ignored;
    if (symbol < kLiteralCount) {
      std::uint8_t byte = static_cast<std::uint8_t>(symbol);
      sink(&byte, 1, ignored);
      t.Window[r] = static_cast<std::uint8_t>(symbol);
      r = (r + 1) & kWindowMask;
      ++produced;
      continue;
    }

    // The symbol's bits and the tree's update come before the position's
    // bits. The first eight are there after one refill at most.
    if (NeedsRefill(bits)) bits = Refill(bits);
    unsigned b = static_cast<unsigned>(bits >> 56);
    bits <<= 8;
    const unsigned upper = kPosition.Upper[b];
    b = (b << (kPosition.Bits[b] - 2u)) | ReadBits(bits, kPosition.Bits[b] - 2u);
    const unsigned position = (upper << kPositionLowBits) | (b & ((1u << kPositionLowBits) - 1));

    // A copy reaches back position + 1 bytes and moves one byte at a time, so
    // a copy that overlaps the bytes it writes repeats them. It is always
    // written whole, even past the size.
    const unsigned length = symbol - kCopyLengthBias;
    unsigned from = (r - position - 1) & kWindowMask;
    for (unsigned m = 0; m < length; ++m) {
      std::uint8_t byte = t.Window[from];
      const std::uint8_t kept = byte;
      sink(&byte, 1, ignored);
      t.Window[r] = kept;
      r = (r + 1) & kWindowMask;
      from = (from + 1) & kWindowMask;
    }
    produced += length;
  }
}
