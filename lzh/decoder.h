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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/byte_io.h"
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
  // One block, obtained at the first decode and kept for the next, so that
  // the decode loop reaches all of it from one register.
  struct Tables {
    CodeTree Tree;
    std::uint8_t Window[kWindowSize];
  };

  Tables& Obtain();  // the tables, obtained on first use

  // Decodes steps with the stream's bytes and the output's room lent by the
  // source and the sink, for as long as both last; false when they do not
  // last for one step, and nothing was done.
  template <typename Source, typename Sink>
  bool DecodeLent(std::int32_t size, std::int64_t& produced, unsigned& r,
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
// A lent step loads 8 bytes and shifts out up to 7 bits: 57 bits are there.
static_assert(kMaxStepBits <= 57);
// The bytes that a lent step needs from the byte of its first bit on: its
// load. A step that starts at bit b ends by bit b + kMaxStepBits, when the
// source has handed out the bytes up to (b + kMaxStepBits - 1) / 8 + 2, which
// the load covers.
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

// The bits of one lent step, taken from memory: the next bit at bit 63, and a
// marker bit below the last that the step can use, whose place at the end
// tells how many bits the step took.
struct LentBits {
  std::uint64_t bits;

  LentBits(const std::uint8_t* bytes, std::size_t next_bit)
      : bits((LoadBigEndian64(bytes + next_bit / 8) << (next_bit % 8)) | 1u) {}

  [[gnu::always_inline]] unsigned Bit() {
    const unsigned bit = static_cast<unsigned>(bits >> 63);
    bits <<= 1;
    return bit;
  }

  // A copy's position (0..4095): the codeword of its upper six bits, found by
  // its first eight bits, then the six lower bits as they stand.
  [[gnu::always_inline]] unsigned Position() {
    const unsigned first = static_cast<unsigned>(bits >> 56);
    const int length = kPositionLookup.Bits[first];
    const unsigned lower = static_cast<unsigned>((bits << length) >> (64 - kPositionLowBits));
    bits <<= length + kPositionLowBits;
    return static_cast<unsigned>(kPositionLookup.Upper[first]) << kPositionLowBits | lower;
  }

  unsigned Used() const { return static_cast<unsigned>(std::countr_zero(bits)); }
};

// One symbol: the walk down from the root, one bit per level, with the update
// of the tree for it.
template <typename ReadBit>
[[gnu::always_inline]] inline unsigned DecodeSymbol(CodeTree& tree, ReadBit read_bit) {
  std::uint16_t* const counts = tree.Counts;
  if (counts[kRootNode] == kCountLimit) [[unlikely]] {
    // The update of this symbol rebuilds the tree first.
    std::size_t x = tree.Child[kRootNode];
    while (x < kLeafBase) x = tree.Child[x + read_bit()];
    const unsigned symbol = static_cast<unsigned>(x - kLeafBase);
    UpdateTree(tree, symbol);
    return symbol;
  }
  // Raise each node on the way down and note the deepest one that the update
  // would exchange (see FinishUpdate); the root is never exchanged, so it
  // stands for none.
  ++counts[kRootNode];
  std::size_t noted = kRootNode;
  std::size_t x = tree.Child[kRootNode];
  do {
    const std::size_t node = x + read_bit();
    const unsigned count = counts[node];
    noted = counts[node + 1] == count ? node : noted;
    counts[node] = static_cast<std::uint16_t>(count + 1);
    x = tree.Child[node];
  } while (x < kLeafBase);
  if (noted != kRootNode) [[unlikely]]
    FinishUpdate(tree, noted);
  return static_cast<unsigned>(x - kLeafBase);
}

}  // namespace lzh_detail

template <ByteSource Source, ByteSink Sink>
void LzhDecoder::Decode(std::int32_t size, Source& source, Sink& sink) {
  Tables& t = Obtain();
  CodeTree& tree = t.Tree;
  InitTree(tree);
  // Early copies may reach back before the start of the output: they find
  // spaces. The tail that the first copies could reach past the spaces is
  // cleared, so that no output depends on memory never written or on an
  // earlier decode.
  std::memset(t.Window, kWindowFill, kInitialWritePos);
  std::memset(t.Window + kInitialWritePos, 0, kWindowSize - kInitialWritePos);

  lzh_detail::BitInput in;
  std::uint8_t* const window = t.Window;
  unsigned r = kInitialWritePos;
  // Wide enough to pass the largest size by a whole copy.
  std::int64_t produced = 0;

  while (produced < size) {
    if constexpr (LendingSource<Source> && LendingSink<Sink>) {
      // Where the source holds enough of the stream and the sink has room,
      // whole runs of steps go straight between memory and memory.
      if (DecodeLent(size, produced, r, in, source, sink)) continue;
    }
    const unsigned symbol = lzh_detail::DecodeSymbol(tree, [&] { return in.Bit(source); });
    if (symbol < kLiteralCount) {
      sink.WriteByte(static_cast<std::uint8_t>(symbol));
      window[r] = static_cast<std::uint8_t>(symbol);
      r = (r + 1) & kWindowMask;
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

    // A copy reaches back position + 1 bytes and moves one byte at a time, so
    // a copy that overlaps the bytes it writes repeats them. It is always
    // written whole, even past the size.
    const unsigned length = symbol - kCopyLengthBias;
    unsigned from = (r - position - 1) & kWindowMask;
    produced += length;
    for (unsigned m = 0; m < length; ++m) {
      const std::uint8_t byte = window[from];
      sink.WriteByte(byte);
      window[r] = byte;
      r = (r + 1) & kWindowMask;
      from = (from + 1) & kWindowMask;
    }
  }
}

template <typename Source, typename Sink>
bool LzhDecoder::DecodeLent(std::int32_t size, std::int64_t& produced, unsigned& r,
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
  std::uint8_t* const window = t.Window;
  const std::uint8_t* const bytes = input.Bytes;
  // The last bit position from which a step's load stays within the bytes.
  const std::size_t last_bit = 8 * (input.End - lzh_detail::kLentStepBytes) + 7;
  std::uint8_t* out = output.Room;
  std::uint8_t* const out_last = output.Room + (output.Size - kMaxMatch);
  std::size_t next_bit = static_cast<std::size_t>(first_bit);
  unsigned at = r;
  std::int64_t done = produced;

  do {
    lzh_detail::LentBits bits(bytes, next_bit);
    const unsigned symbol = lzh_detail::DecodeSymbol(tree, [&bits] { return bits.Bit(); });
    if (symbol < kLiteralCount) {
      next_bit += bits.Used();
      *out++ = static_cast<std::uint8_t>(symbol);
      window[at] = static_cast<std::uint8_t>(symbol);
      at = (at + 1) & kWindowMask;
      ++done;
      continue;
    }
    const unsigned position = bits.Position();
    next_bit += bits.Used();
    const unsigned length = symbol - kCopyLengthBias;
    unsigned from = (at - position - 1) & kWindowMask;
    done += length;
    if (from + length <= kWindowSize && at + length <= kWindowSize) {
      // Neither end wraps around the window: no masking. The order of reads
      // and writes is that of the loop below, so overlaps repeat as they must.
      const std::uint8_t* const src = window + from;
      std::uint8_t* const dst = window + at;
      unsigned m = 0;
      if (position >= 7) {
        // In a copy that reaches back eight bytes or more each byte read was
        // written before the block of eight that reads it, and is overwritten,
        // if at all, only after it is read: eight at a time the copy moves
        // what one at a time would.
        for (; m + 8 <= length; m += 8) {
          std::uint64_t block;
          std::memcpy(&block, src + m, sizeof block);
          std::memcpy(dst + m, &block, sizeof block);
          std::memcpy(out + m, &block, sizeof block);
        }
      }
      for (; m < length; ++m) {
        const std::uint8_t byte = src[m];
        dst[m] = byte;
        out[m] = byte;
      }
      at = (at + length) & kWindowMask;
    } else {
      for (unsigned m = 0; m < length; ++m) {
        const std::uint8_t byte = window[from];
        out[m] = byte;
        window[at] = byte;
        at = (at + 1) & kWindowMask;
        from = (from + 1) & kWindowMask;
      }
    }
    out += length;
  } while (done < size && next_bit <= last_bit && out <= out_last);

  sink.Filled(static_cast<std::size_t>(out - output.Room));
  source.HandedOut(in.Resume(bytes, next_bit));
  produced = done;
  r = at;
  return true;
}
