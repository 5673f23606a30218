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

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzh/code_tree.h"
#include "lzh/format.h"
#include "lzh/tree_update.h"

// The byte source: gives the next byte of the stream and true, or false when
// it has none (the decoder then takes the byte 0 and goes on). Asked for one
// byte at a time, in stream order.
template <typename S>
concept ByteSource = requires(S& s, std::uint8_t& byte) {
  { s.ReadByte(byte) } -> std::convertible_to<bool>;
};

// The byte sink: takes every decoded byte, one at a time, in output order.
template <typename S>
concept ByteSink = requires(S& s, std::uint8_t byte) { s.WriteByte(byte); };

// A sink may also lend room for a whole copy at once: Room(n) gives the place
// for the next n bytes, which count as written, or null when it has not that
// much room; the decoder then writes them one at a time. Room must not do
// anything that WriteByte would not do for those n bytes.
template <typename S>
concept RoomySink = ByteSink<S> && requires(S& s, std::size_t n) {
  { s.Room(n) } -> std::convertible_to<std::uint8_t*>;
};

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

  Tables* tables_ = nullptr;
};

// The procedure form of the byte source and sink: moves up to `count` bytes
// between `buffer` and wherever the procedure reads or writes; `actual`
// receives the number moved. The decoder calls both with a count of 1 only.
using BlockProc = void (*)(void* buffer, std::uint16_t count, std::uint16_t& actual);

// Decodes with a fresh LzhDecoder, taking the stream from `source` and giving
// the output to `sink` one byte per call: for callers and tests that hold
// their source and sink as procedures. The source's byte counts when it
// reports 1 byte moved; any other count means no byte.
void LzhDecode(std::int32_t size, BlockProc source, BlockProc sink);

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
};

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
  const auto read_bit = [&in, &source] { return in.Bit(source); };
  std::uint8_t* const window = t.Window;
  unsigned r = kInitialWritePos;
  // Wide enough to pass the largest size by a whole copy.
  std::int64_t produced = 0;

  while (produced < size) {
    unsigned symbol;
    if (tree.Counts[kRootNode] != kCountLimit) [[likely]] {
      // Walk down from the root, one bit per level, raising each node on the
      // way and noting the deepest one that the update would exchange (see
      // FinishUpdate); the root is never exchanged, so it stands for none.
      std::uint16_t* const counts = tree.Counts;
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
        lzh_detail::FinishUpdate(tree, noted);
      symbol = static_cast<unsigned>(x - kLeafBase);
    } else {
      // The update of this symbol rebuilds the tree first.
      std::size_t x = tree.Child[kRootNode];
      while (x < kLeafBase) x = tree.Child[x + read_bit()];
      symbol = static_cast<unsigned>(x - kLeafBase);
      UpdateTree(tree, symbol);
    }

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
    if constexpr (RoomySink<Sink>) {
      // Most copies neither wrap around the window nor fill the sink's
      // buffer: then they need no masking and no test per byte. The order of
      // reads and writes is that of the loop below.
      if (from + length <= kWindowSize && r + length <= kWindowSize) {
        if (std::uint8_t* const out = sink.Room(length)) {
          const std::uint8_t* const src = window + from;
          std::uint8_t* const dst = window + r;
          for (unsigned m = 0; m < length; ++m) {
            const std::uint8_t byte = src[m];
            dst[m] = byte;
            out[m] = byte;
          }
          r = (r + length) & kWindowMask;
          continue;
        }
      }
    }
    for (unsigned m = 0; m < length; ++m) {
      const std::uint8_t byte = window[from];
      sink.WriteByte(byte);
      window[r] = byte;
      r = (r + 1) & kWindowMask;
      from = (from + 1) & kWindowMask;
    }
  }
}
