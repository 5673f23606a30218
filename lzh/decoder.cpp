#include "lzh/decoder.h"

#include <array>
#include <cstring>
#include <new>

#if defined(__SSE2__)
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
// Bit input. The stream is one string of bits, each byte most significant bit
// first. The 16 bits of the buffer are kept in the top half of a 32-bit word,
// so that taking bits is a shift with no masking. The refill tops the buffer
// up to 9..16 bits whenever 8 or fewer are held before a read, one source call
// per byte; a read of up to 8 bits therefore never needs a second refill, and
// the source is asked for exactly one byte beyond the last bit used.

struct BitInput {
  std::uint32_t buffer = 0;  // next bit at bit 31; bits below bit 16 are zero
  std::uint32_t count = 0;   // bits held, 0..16
  BlockProc source;

  void Refill() {
    while (count <= 8) {
      std::uint8_t byte = 0;
      std::uint16_t moved = 0;
      source(&byte, 1, moved);
      // A source that moved nothing (end of input) supplies zero bits.
      const std::uint32_t v = moved == 1 ? byte : 0u;
      buffer |= v << (24 - count);
      count += 8;
    }
  }

  unsigned ReadBit() {
    if (count <= 8) Refill();
    const unsigned bit = buffer >> 31;
    buffer <<= 1;
    --count;
    return bit;
  }

  unsigned ReadEightBits() {
    if (count <= 8) Refill();
    const unsigned bits = buffer >> 24;
    buffer <<= 8;
    count -= 8;
    return bits;
  }
};

// ---------------------------------------------------------------------------
// The decoder's module state: the tables of the decode that is running. They
// are obtained afresh for each decode and released when it ends.

struct DecoderState {
  CodeTree* Tree = nullptr;
  std::uint8_t* Window = nullptr;

  void Reset() noexcept {
    LzhRelease(Tree);
    LzhRelease(Window);
    Tree = nullptr;
    Window = nullptr;
  }
};

DecoderState Decoder;

void AllocTables() {
  try {
    Decoder.Tree = static_cast<CodeTree*>(LzhAllocate(sizeof(CodeTree)));
    Decoder.Window = static_cast<std::uint8_t*>(LzhAllocate(kWindowSize));
  } catch (...) {
    // Nothing is kept from a half-done allocation.
    Decoder.Reset();
    throw ElzhException("LZH : Cannot get memory for dictionary tables");
  }
}

// Releasing memory cannot fail here, so the release never raises.
void FreeTables() noexcept { Decoder.Reset(); }

// Index of the last node of the run of nodes holding `value` that starts at
// `from` (Counts[from] == value). The run ends at the latest before the stop
// value at 627; the table's padding lets several counts be compared at once.
inline unsigned LastOfRun(const std::uint16_t* counts, unsigned from, unsigned value) {
  unsigned l = from + 1;
  // Most runs are short: look at the next node before comparing in blocks.
  if (counts[l] != value) return from;
#if defined(__SSE2__)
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
}

void RebuildTree(CodeTree& tree) {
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
  if (tree.Counts[kRootNode] == kCountLimit) RebuildTree(tree);
  std::uint16_t* const counts = tree.Counts;
  std::uint16_t* const child = tree.Child;
  std::uint16_t* const parent = tree.Parent;
  unsigned x = parent[kLeafBase + symbol];
  do {
    const unsigned k = ++counts[x];
    if (counts[x + 1] < k) {
      // x has passed the nodes above it that held its old count: it changes
      // places with the last of them, which keeps the table in count order.
      const unsigned l = LastOfRun(counts, x + 1, k - 1);
      counts[x] = counts[l];
      counts[l] = static_cast<std::uint16_t>(k);
      const unsigned i = child[x];
      const unsigned j = child[l];
      parent[i] = static_cast<std::uint16_t>(l);
      if (i < kLeafBase) parent[i + 1] = static_cast<std::uint16_t>(l);
      child[l] = static_cast<std::uint16_t>(i);
      parent[j] = static_cast<std::uint16_t>(x);
      if (j < kLeafBase) parent[j + 1] = static_cast<std::uint16_t>(x);
      child[x] = static_cast<std::uint16_t>(j);
      x = l;
    }
    x = parent[x];
  } while (x != 0);
}

// ---------------------------------------------------------------------------
// The decode loop.

void LzhDecode(std::int32_t size, BlockProc source, BlockProc sink) {
  AllocTables();
  struct Release {
    ~Release() { FreeTables(); }
  } release;

  CodeTree& tree = *Decoder.Tree;
  std::uint8_t* const window = Decoder.Window;
  InitTree(tree);
  // Early copies may reach back before the start of the output: they find
  // spaces. The tail that the first copies could reach past the spaces is
  // cleared, so that no output depends on memory never written.
  std::memset(window, kWindowFill, kInitialWritePos);
  std::memset(window + kInitialWritePos, 0, kWindowSize - kInitialWritePos);

  BitInput bits;
  bits.source = source;
  const std::uint16_t* const child = tree.Child;
  unsigned r = kInitialWritePos;
  // Wide enough to pass the largest size by a whole copy.
  std::int64_t produced = 0;

  while (produced < size) {
    unsigned x = child[kRootNode];
    while (x < kLeafBase) x = child[x + bits.ReadBit()];
    const unsigned symbol = x - kLeafBase;
    UpdateTree(tree, symbol);

    std::uint16_t ignored;
    if (symbol < kLiteralCount) {
      std::uint8_t byte = static_cast<std::uint8_t>(symbol);
      sink(&byte, 1, ignored);
      window[r] = static_cast<std::uint8_t>(symbol);
      r = (r + 1) & kWindowMask;
      ++produced;
      continue;
    }

    // The symbol's bits and the tree's update come before the position's bits.
    unsigned b = bits.ReadEightBits();
    const unsigned upper = kPosition.Upper[b];
    for (unsigned n = kPosition.Bits[b] - 2u; n > 0; --n) b = (b << 1) | bits.ReadBit();
    const unsigned position = (upper << kPositionLowBits) | (b & ((1u << kPositionLowBits) - 1));

    // A copy reaches back position + 1 bytes and moves one byte at a time, so
    // a copy that overlaps the bytes it writes repeats them. It is always
    // written whole, even past the size.
    const unsigned length = symbol - kCopyLengthBias;
    unsigned from = (r - position - 1) & kWindowMask;
    for (unsigned m = 0; m < length; ++m) {
      std::uint8_t byte = window[from];
      const std::uint8_t kept = byte;
      sink(&byte, 1, ignored);
      window[r] = kept;
      r = (r + 1) & kWindowMask;
      from = (from + 1) & kWindowMask;
    }
    produced += length;
  }
}
