// The LZ/adaptive-Huffman decoder of the "!HZL" stream (lzh/format.h).
//
// One LzhDecoder is the context of a decode: it owns the code tree and the
// window, and the bit input lives in its decode call. It pulls the stream one
// byte at a time from a source and hands out every decoded byte one at a time
// to a sink; it knows nothing of files or buffering. Source and sink are
// template parameters, so their per-byte calls are inlined; any number of
// decoders can run at once, each on its own thread.
//
//   LzhDecoder decoder;
//   SpanSource source(stream);
//   VectorSink sink(output);
//   decoder.Decode(size, source, sink);
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/byte_io.h"
#include "lzh/code_table.h"
#include "lzh/code_tree.h"
#include "lzh/format.h"
#include "lzh/tree_update.h"

namespace lzh_detail {
struct BitInput;
}

class LzhDecoder {
 public:
  LzhDecoder() = default;
  ~LzhDecoder();
  LzhDecoder(const LzhDecoder&) = delete;
  LzhDecoder& operator=(const LzhDecoder&) = delete;

  // Decodes until at least `size` bytes are produced (up to size + 59, as a
  // copy is always written whole). A size of 0 or below produces nothing and
  // asks neither the source nor the sink. A source that has no byte supplies
  // zero bits; damaged data is not detected. Raises ElzhException ("LZH :
  // Cannot get memory for dictionary tables") when the tables can't be
  // obtained, before anything is read; an exception from the source or the
  // sink passes through. Each decode starts from the same state (the initial
  // tree, empty bit input, 4036 spaces in the window), whatever came before.
  template <ByteSource Source, ByteSink Sink>
  void Decode(std::int32_t size, Source& source, Sink& sink);

 private:
  // The window is not a ring but a straight run of memory: the 4096 bytes
  // before the write position are the ring's, in order, and the output goes
  // on after them until kWindowRoom more bytes are written; then the last
  // 4096 slide to the front. So a copy reads the bytes behind the write
  // position as they stand, with no wrap and no masking, and may move whole
  // blocks of eight that end past its last byte (kCopyOvershoot): what they
  // write there is overwritten before anything reads it.
  static constexpr std::size_t kWindowRoom = std::size_t{1} << 15;
  static constexpr std::size_t kCopyOvershoot = 7;
  // A step starts at a write position of at most kWindowSize + kWindowRoom.
  static constexpr std::size_t kWindowBytes = kWindowSize + kWindowRoom + kMaxMatch + kCopyOvershoot;

  // One block, obtained at the first decode and kept for the next, so that
  // the decode loop reaches all of it from one register.
  struct Tables {
    CodeTree Tree;
    CodeTable Table;  // the lookup of the tree's top levels
    std::uint8_t Window[kWindowBytes];
  };

  Tables& Obtain();  // the tables, obtained on first use

  // Decodes steps with the stream's bytes and the output's room lent by the
  // source and the sink, for as long as both last; false when they do not
  // last for one step, and nothing was done.
  template <typename Source, typename Sink>
  bool DecodeLent(std::int32_t size, std::int64_t& produced, std::size_t& at,
                  lzh_detail::BitInput& in, Source& source, Sink& sink);

  Tables* tables_ = nullptr;
};

// ---------------------------------------------------------------------------
// The decode loop and what it needs inline.

namespace lzh_detail {

// Position code, the decoder's way round: both tables are indexed by the
// first eight bits of a code, so one lookup gives the upper six bits u and
// the codeword's length.
struct PositionLookup {
  std::uint8_t Upper[256];
  std::uint8_t Bits[256];
};

constexpr PositionLookup MakePositionLookup() {
  PositionLookup t{};
  for (int u = 0; u < kPositionUpperCount; ++u) {
    const int length = kPositionCode.length[u];
    // Each codeword fills the entries that begin with it.
    const int first = kPositionCode.code[u] << (8 - length);
    for (int e = 0; e < (1 << (8 - length)); ++e) {
      t.Upper[first + e] = static_cast<std::uint8_t>(u);
      t.Bits[first + e] = static_cast<std::uint8_t>(length);
    }
  }
  return t;
}

inline constexpr PositionLookup kPositionLookup = MakePositionLookup();
static_assert(kPositionLookup.Bits[0] == 3 && kPositionLookup.Upper[31] == 0);
static_assert(kPositionLookup.Upper[32] == 1 && kPositionLookup.Upper[79] == 3 &&
              kPositionLookup.Bits[79] == 4);
static_assert(kPositionLookup.Upper[80] == 4 && kPositionLookup.Upper[143] == 11 &&
              kPositionLookup.Bits[143] == 5);
static_assert(kPositionLookup.Upper[144] == 12 && kPositionLookup.Upper[191] == 23 &&
              kPositionLookup.Bits[191] == 6);
static_assert(kPositionLookup.Upper[192] == 24 && kPositionLookup.Upper[239] == 47 &&
              kPositionLookup.Bits[239] == 7);
static_assert(kPositionLookup.Upper[240] == 48 && kPositionLookup.Upper[255] == 63 &&
              kPositionLookup.Bits[255] == 8);

// The bit input. The stream is one string of bits, each byte most
// significant bit first. Before each read the buffer is topped up, one source
// call per byte, whenever it holds 8 bits or fewer; it then holds 9 to 16, so
// a read of up to 8 bits never needs a second refill, and the source is asked
// for exactly one byte beyond the byte that holds the last bit used. It lives
// in registers while a decode runs, and starts empty at each.
//
// So after a read that started at bit u of the stream the source has handed
// out exactly u / 8 + 2 bytes (rounded down), whatever the reads before: the
// lent path below takes its bits from memory and needs only that position to
// leave the source, and this input, as the byte-by-byte reads would have.
struct BitInput {
  // The bits held, at the top: the next bit at bit 63, zeros below the last.
  std::uint64_t bits = 0;
  // How many bits are held beyond 8 (-8 when empty): a read needs a refill
  // first when this is 0 or less.
  int spare = -8;

  template <ByteSource Source>
  [[gnu::always_inline]] void Refill(Source& source) {
    do {
      std::uint8_t byte = 0;
      // A source that has no byte (end of input) supplies zero bits.
      const std::uint64_t v = source.ReadByte(byte) ? byte : 0u;
      bits |= v << (48 - spare);  // right after the 8 + spare bits held
      spare += 8;
    } while (spare <= 0);
  }

  template <ByteSource Source>
  [[gnu::always_inline]] unsigned Bit(Source& source) {
    if (spare <= 0) [[unlikely]] Refill(source);
    const unsigned bit = static_cast<unsigned>(bits >> 63);
    bits <<= 1;
    --spare;
    return bit;
  }

  // Takes `count` (1..8) bits at once, with the refills that taking them one
  // at a time would make, at the same points: as many bits as are held
  // beyond 8, then a refill, then the rest.
  template <ByteSource Source>
  [[gnu::always_inline]] unsigned Bits(int count, Source& source) {
    if (spare <= 0) Refill(source);
    if (count <= spare) {
      const unsigned v = static_cast<unsigned>(bits >> (64 - count));
      bits <<= count;
      spare -= count;
      return v;
    }
    const int first = spare;
    const unsigned high = static_cast<unsigned>(bits >> (64 - first));
    bits <<= first;
    spare = 0;
    Refill(source);
    const int rest = count - first;
    const unsigned v = (high << rest) | static_cast<unsigned>(bits >> (64 - rest));
    bits <<= rest;
    spare -= rest;
    return v;
  }

  // The bits held are the last 8 + spare bits of the bytes handed out. The
  // position, in bits from bytes[0], of the next one; negative when some of
  // them came from before bytes[0].
  std::ptrdiff_t NextBit(std::size_t handed_out) const {
    return static_cast<std::ptrdiff_t>(8 * handed_out) - (8 + spare);
  }

  // The state that byte-by-byte reads would have left after a step that
  // ended at bit `next_bit` of `bytes` (at least 1): the source had handed
  // out next_bit / 8 + 2 bytes after the step's last read, which began at
  // next_bit - 1. Returns that count.
  std::size_t Resume(const std::uint8_t* bytes, std::size_t next_bit) {
    const std::size_t handed_out = (next_bit - 1) / 8 + 2;
    const int held = static_cast<int>(8 * handed_out - next_bit);  // 8..15
    const std::uint64_t last_two =
        static_cast<std::uint64_t>(bytes[handed_out - 2]) << 8 | bytes[handed_out - 1];
    bits = last_two << (64 - held);  // drops the bits already used
    spare = held - 8;
    return handed_out;
  }
};

// A step needs at most this many bits: the deepest codeword and the longest
// position. The code tree keeps the sibling order of a Huffman tree whose
// leaf counts are at least 1 and whose root count is at most kCountLimit, so
// a leaf at depth d needs a root count of at least the Fibonacci number
// F(d + 2): F(23) = 28657 <= 32768 < F(24) bounds the depth at 21.
inline constexpr int kMaxCodeLength = 21;
inline constexpr int kMaxStepBits = kMaxCodeLength + kPositionLongestCode + kPositionLowBits;
// A lent step has at least 49 bits at hand (LentBits).
static_assert(kMaxStepBits <= 49);
// The bytes of a lent load. A step that starts at bit b ends by bit
// b + kMaxStepBits, when the source has handed out the bytes up to
// (b + kMaxStepBits - 1) / 8 + 2, which a load from the byte of bit b covers.
inline constexpr std::size_t kLentStepBytes = 8;
static_assert((7 + kMaxStepBits - 1) / 8 + 2 <= kLentStepBytes);

// Eight bytes as one number, the first byte at the top: one load and a byte
// swap (the compiler does not fuse a loop of byte loads into that).
inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The bits of lent steps, taken from memory: a 64-bit buffer, the next bit
// at bit 63, that holds `count` bits of the stream, which end on a byte
// boundary at `next`, and after them up to seven more that it does not count
// (the stream's own bits, or zeros). A refill fills it up from the eight
// bytes at `next` and counts the whole bytes that fit: it then holds 56 to
// 63 bits, enough for a step. The bytes that a refill loads do not depend on
// the step before it, so the step after it can start before they arrive.
struct LentBits {
  const std::uint8_t* next;
  std::uint64_t bits;
  unsigned count;

  // Starts at bit `next_bit` of `bytes`; bytes[next_bit / 8] to the seven
  // after it must be there.
  LentBits(const std::uint8_t* bytes, std::size_t next_bit)
      : next(bytes + next_bit / 8 + 7),
        bits(LoadBigEndian64(bytes + next_bit / 8) << (next_bit % 8)),
        count(56 - static_cast<unsigned>(next_bit % 8)) {}

  // Needs next[0] to next[7].
  [[gnu::always_inline]] void Refill() {
    bits |= LoadBigEndian64(next) >> count;
    next += (63 - count) >> 3;
    count |= 56;
  }

  // The position in the stream, in bits from `bytes`, of the next bit.
  std::size_t NextBit(const std::uint8_t* bytes) const {
    return 8 * static_cast<std::size_t>(next - bytes) - count;
  }

  [[gnu::always_inline]] unsigned Bit() {
    const unsigned bit = static_cast<unsigned>(bits >> 63);
    bits <<= 1;
    --count;
    return bit;
  }
  [[gnu::always_inline]] unsigned Peek() const { return static_cast<unsigned>(bits >> (64 - kTableBits)); }
  [[gnu::always_inline]] void Skip(unsigned n) {
    bits <<= n;
    count -= n;
  }

  // A copy's position (0..4095): the codeword of its upper six bits, found by
  // its first eight bits, then the six lower bits as they stand.
  [[gnu::always_inline]] unsigned Position() {
    const unsigned first = static_cast<unsigned>(bits >> 56);
    const unsigned length = kPositionLookup.Bits[first];
    const unsigned lower = static_cast<unsigned>((bits << length) >> (64 - kPositionLowBits));
    Skip(length + kPositionLowBits);
    return static_cast<unsigned>(kPositionLookup.Upper[first]) << kPositionLowBits | lower;
  }
};

// One symbol: the table's node for the next kTableBits bits, the walk on
// from there one bit per level where the code is longer, and the update of
// the tree (and the table) for it. `in` gives the next kTableBits bits
// without taking them (Peek), drops some of them (Skip) and takes one (Bit).
template <typename Input>
[[gnu::always_inline]] inline unsigned DecodeSymbol(CodeTree& tree, CodeTable& table, Input& in) {
  if (tree.Counts[kRootNode] == kCountLimit) [[unlikely]] {
    // The update of this symbol rebuilds the tree first.
    std::size_t x = tree.Child[kRootNode];
    while (x < kLeafBase) x = tree.Child[x + in.Bit()];
    const unsigned symbol = static_cast<unsigned>(x - kLeafBase);
    UpdateTreeAndTable(tree, table, symbol);
    return symbol;
  }
  const unsigned entry = table.Entry[in.Peek()];
  unsigned levels = entry >> kEntryNodeBits;
  in.Skip(levels);
  std::size_t node = entry & ((1u << kEntryNodeBits) - 1);
  std::size_t x = tree.Child[node];
  while (x < kLeafBase) {
    node = x + in.Bit();
    x = tree.Child[node];
    ++levels;
  }
  UpdateUp(tree, table, node, levels);
  return static_cast<unsigned>(x - kLeafBase);
}

}  // namespace lzh_detail

namespace lzh_detail {

// A copy within the window, from `distance` (1..4096) bytes back, `length`
// bytes long. It moves what a copy one byte at a time moves: a copy that
// overlaps the bytes it writes repeats them. From eight bytes back on, each
// block of eight reads bytes written before it, so blocks move the same
// bytes; the last block may write up to seven bytes past the copy.
[[gnu::always_inline]] inline void CopyWithin(std::uint8_t* dst, std::size_t distance, unsigned length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= 8) [[likely]] {
    unsigned m = 0;
    do {
      std::uint64_t block;
      std::memcpy(&block, src + m, sizeof block);
      std::memcpy(dst + m, &block, sizeof block);
      m += 8;
    } while (m < length);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    for (unsigned m = 0; m < length; ++m) dst[m] = src[m];
  }
}

}  // namespace lzh_detail

template <ByteSource Source, ByteSink Sink>
void LzhDecoder::Decode(std::int32_t size, Source& source, Sink& sink) {
  Tables& t = Obtain();
  CodeTree& tree = t.Tree;
  CodeTable& table = t.Table;
  InitTree(tree);
  BuildTable(tree, table);
  // Early copies may reach back before the start of the output: they find
  // spaces, as the ring's first 4036 bytes are. The ring's last 60 bytes,
  // which the first copies could reach past the spaces, come first and are
  // cleared, so that no output depends on memory never written or on an
  // earlier decode.
  std::uint8_t* const window = t.Window;
  std::memset(window, 0, kWindowSize - kInitialWritePos);
  std::memset(window + (kWindowSize - kInitialWritePos), kWindowFill, kInitialWritePos);

  lzh_detail::BitInput in;
  std::size_t at = kWindowSize;  // the write position
  // Wide enough to pass the largest size by a whole copy.
  std::int64_t produced = 0;

  while (produced < size) {
    if (at > kWindowSize + kWindowRoom) {
      std::memcpy(window, window + at - kWindowSize, kWindowSize);
      at = kWindowSize;
    }
    if constexpr (LendingSource<Source> && LendingSink<Sink>) {
      // Where the source holds enough of the stream and the sink has room,
      // whole runs of steps go straight between memory and memory.
      if (DecodeLent(size, produced, at, in, source, sink)) continue;
    }
    // Byte by byte (where the source or the sink runs out), the walk goes
    // down from the root a bit per level, without the table, and the update
    // is out of line.
    std::size_t x = tree.Child[kRootNode];
    while (x < kLeafBase) x = tree.Child[x + in.Bit(source)];
    const unsigned symbol = static_cast<unsigned>(x - kLeafBase);
    UpdateTreeAndTable(tree, table, symbol);
    if (symbol < kLiteralCount) {
      sink.WriteByte(static_cast<std::uint8_t>(symbol));
      window[at++] = static_cast<std::uint8_t>(symbol);
      ++produced;
      continue;
    }

    // The symbol's bits and the tree's update come before the position's
    // bits. The first eight are there after one refill at most.
    unsigned b = in.Bits(8, source);
    const unsigned upper = lzh_detail::kPositionLookup.Upper[b];
    const int more = lzh_detail::kPositionLookup.Bits[b] - 2;
    b = (b << more) | in.Bits(more, source);
    const unsigned position = (upper << kPositionLowBits) | (b & ((1u << kPositionLowBits) - 1));

    // A copy reaches back position + 1 bytes. It is always written whole,
    // even past the size.
    const unsigned length = symbol - kCopyLengthBias;
    std::uint8_t* const dst = window + at;
    lzh_detail::CopyWithin(dst, position + 1, length);
    for (unsigned m = 0; m < length; ++m) sink.WriteByte(dst[m]);
    at += length;
    produced += length;
  }
}

template <typename Source, typename Sink>
bool LzhDecoder::DecodeLent(std::int32_t size, std::int64_t& produced, std::size_t& at,
                            lzh_detail::BitInput& in, Source& source, Sink& sink) {
  const LentInput input = source.Lend();
  const std::ptrdiff_t first_bit = in.NextBit(input.Next);
  // The bits held must all come from the lent bytes, and a step's load must
  // stay within them, which keeps the source's read-ahead within them too.
  if (first_bit < 0 || static_cast<std::size_t>(first_bit) / 8 + lzh_detail::kLentStepBytes > input.End)
    return false;
  const LentOutput output = sink.Lend();
  if (output.Size < static_cast<std::size_t>(kMaxMatch)) {
    sink.Filled(0);
    return false;
  }

  Tables& t = *tables_;
  CodeTree& tree = t.Tree;
  CodeTable& table = t.Table;
  const std::uint8_t* const bytes = input.Bytes;
  // The last place from which a refill's load stays within the bytes.
  const std::uint8_t* const last_load = bytes + (input.End - lzh_detail::kLentStepBytes);
  // The steps write into the window, and their bytes go to the sink at the
  // end in one piece. The last step starts before the size is reached and
  // where both have room for a longest copy: below `stop`.
  std::uint8_t* const first = t.Window + at;
  std::uint8_t* out = first;
  const std::size_t room = std::min<std::size_t>(kWindowSize + kWindowRoom - at, output.Size - kMaxMatch) + 1;
  std::uint8_t* const stop = first + std::min<std::size_t>(room, static_cast<std::size_t>(size - produced));

  // The first step has what the first load holds; each further one what a
  // refill adds.
  lzh_detail::LentBits bits(bytes, static_cast<std::size_t>(first_bit));
  for (;;) {
    const unsigned symbol = lzh_detail::DecodeSymbol(tree, table, bits);
    if (symbol < kLiteralCount) {
      *out++ = static_cast<std::uint8_t>(symbol);
    } else {
      const unsigned position = bits.Position();
      const unsigned length = symbol - kCopyLengthBias;
      lzh_detail::CopyWithin(out, position + 1, length);
      out += length;
    }
    if (out >= stop || bits.next > last_load) break;
    bits.Refill();
  }

  const std::size_t n = static_cast<std::size_t>(out - first);
  std::memcpy(output.Room, first, n);
  sink.Filled(n);
  source.HandedOut(in.Resume(bytes, bits.NextBit(bytes)));
  produced += static_cast<std::int64_t>(n);
  at += n;
  return true;
}
