/*
 * Decodes a stream of adaptive Huffman symbols, each a literal byte or the length of a copy from a
 * 4096-byte ring window. ReferenceDecode walks the tree one bit at a time, updates it after each
 * symbol, and for a copy reads a position code as well. As each update can change the codes that
 * follow, symbols must be handled in stream order. Beside the output it counts the bytes asked of
 * the source and the copies' reads of window bytes that the output had not yet set.
 */
#include "tests/host/reference_decoder_support.h"

#include <stdexcept>

// A Child value below 627 is the first of two neighbouring nodes; 627 and up is a leaf's symbol
// plus 627. The 314 leaves come first, then 313 inner nodes, with the root at 626.
ReferenceTree::ReferenceTree() {
  for (int s = 0; s < 314; ++s) {
    Counts[s] = 1;
    Child[s] = static_cast<std::uint16_t>(627 + s);
    Parent[627 + s] = static_cast<std::uint16_t>(s);
  }
  int i = 0;
  // Joins nodes in pairs: 314 gets 0 and 1 with count 2, and 471 gets 314 and 315 with count 4.
  for (int j = 314; j <= 626; ++j) {
    Counts[j] = static_cast<std::uint16_t>(Counts[i] + Counts[i + 1]);
    Child[j] = static_cast<std::uint16_t>(i);
    Parent[i] = Parent[i + 1] = static_cast<std::uint16_t>(j);
    i += 2;
  }
  // Higher than a node's count can get, so the search in Update stops at the root at the latest.
  Counts[627] = 65535;
  // Update climbs until it reads this 0.
  Parent[626] = 0;
}

void ReferenceTree::Rebuild() {
  ++rebuilds;
  int j = 0;
  for (int i = 0; i <= 626; ++i) {
    if (Child[i] >= 627) {
      // Rounding up keeps a count of 1 at 1. Leaves are packed to the front in their old order,
      // and j does not pass i, so none is overwritten before it is read.
      Counts[j] = static_cast<std::uint16_t>((Counts[i] + 1) / 2);
      Child[j] = Child[i];
      ++j;
    }
  }
  int i = 0;
  for (j = 314; j <= 626; ++j) {
    const unsigned f = static_cast<unsigned>(Counts[i] + Counts[i + 1]);
    // Finds the place behind the last node whose count is not above f, which keeps Counts in
    // rising order.
    int k = j - 1;
    while (f < Counts[k]) --k;
    ++k;
    for (int m = j; m > k; --m) {
      Counts[m] = Counts[m - 1];
      Child[m] = Child[m - 1];
    }
    Counts[k] = static_cast<std::uint16_t>(f);
    Child[k] = static_cast<std::uint16_t>(i);
    i += 2;
  }
  // Parents are set only now, because the insertions above moved nodes.
  for (i = 0; i <= 626; ++i) {
    const int k = Child[i];
    if (k >= 627) {
      Parent[k] = static_cast<std::uint16_t>(i);
    } else {
      Parent[k] = Parent[k + 1] = static_cast<std::uint16_t>(i);
    }
  }
}

void ReferenceTree::Update(unsigned symbol) {
  // Must come before the leaf is looked up, since a rebuild moves leaves.
  if (Counts[626] == 32768) Rebuild();
  unsigned x = Parent[627 + symbol];
  do {
    Counts[x] = static_cast<std::uint16_t>(Counts[x] + 1);
    const std::uint16_t k = Counts[x];
    // Restores the rising order by a swap with the last node of lower count: when the first of 3,
    // 3, 3, 5 becomes 4, it trades places with the third, giving 3, 3, 4, 5.
    if (Counts[x + 1] < k) {
      unsigned l = x + 1;
      while (Counts[l] < k) ++l;
      --l;
      Counts[x] = Counts[l];
      Counts[l] = k;
      const unsigned i = Child[x];
      Parent[i] = static_cast<std::uint16_t>(l);
      // An inner node's children are a pair, so both need the new parent; a leaf has one entry.
      if (i < 627) Parent[i + 1] = static_cast<std::uint16_t>(l);
      const unsigned j = Child[l];
      Child[l] = static_cast<std::uint16_t>(i);
      Parent[j] = static_cast<std::uint16_t>(x);
      if (j < 627) Parent[j + 1] = static_cast<std::uint16_t>(x);
      Child[x] = static_cast<std::uint16_t>(j);
      x = l;
    }
    x = Parent[x];
  } while (x != 0);
}

std::string ReferenceTree::CodeOf(unsigned symbol) const {
  std::string code;
  unsigned x = Parent[627 + symbol];
  while (x != 626) {
    const unsigned parent = Parent[x];
    // The climb goes from leaf to root, so each bit goes in front of those found before.
    code.insert(code.begin(), x == Child[parent] ? '0' : '1');
    x = parent;
  }
  return code;
}

namespace {

struct ReferenceBits {
  std::span<const std::uint8_t> stream;
  std::size_t next = 0;
  std::size_t calls = 0;
  std::uint16_t buffer = 0;
  std::uint8_t count = 0;

  void Refill() {
    // Leaves at least 9 bits, enough for either reader. Bytes are fetched ahead of need, and past
    // the end of the stream zeros are supplied and still counted in `calls`.
    while (count <= 8) {
      ++calls;
      const unsigned v = next < stream.size() ? stream[next++] : 0;
      buffer = static_cast<std::uint16_t>(buffer | (v << (8 - count)));
      count = static_cast<std::uint8_t>(count + 8);
    }
  }
  unsigned Bit() {
    Refill();
    const unsigned b = buffer >> 15;
    buffer = static_cast<std::uint16_t>(buffer << 1);
    --count;
    return b;
  }
  unsigned Eight() {
    Refill();
    const unsigned b = buffer >> 8;
    buffer = static_cast<std::uint16_t>(buffer << 8);
    count = static_cast<std::uint8_t>(count - 8);
    return b;
  }
};

// The position code's first eight bits give u and the code length.
void PositionEntry(unsigned b, unsigned& u, unsigned& bits) {
  // Each divisor is the number of eight-bit values that share one code, 2 to the power of 8 minus
  // its length: b = 100 gives u = 4 + 20 / 8 = 6 with 5 bits.
  if (b < 32) {
    u = 0, bits = 3;
  } else if (b < 80) {
    u = 1 + (b - 32) / 16, bits = 4;
  } else if (b < 144) {
    u = 4 + (b - 80) / 8, bits = 5;
  } else if (b < 192) {
    u = 12 + (b - 144) / 4, bits = 6;
  } else if (b < 240) {
    u = 24 + (b - 192) / 2, bits = 7;
  } else {
    u = 48 + (b - 240), bits = 8;
  }
}

}  // namespace

ReferenceResult ReferenceDecode(std::int32_t size, std::span<const std::uint8_t> stream,
                                const std::array<std::uint8_t, 4096>* initial_window) {
  ReferenceResult result;
  ReferenceTree tree;
  ReferenceBits bits{stream};
  // The window starts with 4036 spaces; its last 60 bytes are not written
  // until the output reaches them. Another decoder may start from other
  // bytes.
  std::uint8_t window[4096];
  // `written` starts true for the first 4036 bytes, `by_output` for none, so each unwritten read
  // is also an initial read.
  bool written[4096];
  bool by_output[4096];
  for (int i = 0; i < 4096; ++i) {
    window[i] = initial_window ? (*initial_window)[static_cast<std::size_t>(i)] : i < 4036 ? 0x20 : 0;
    written[i] = i < 4036;
    by_output[i] = false;
  }
  unsigned r = 4036;
  std::int64_t produced = 0;
  const auto put = [&](std::uint8_t c) {
    result.output.push_back(c);
    window[r] = c;
    written[r] = true;
    by_output[r] = true;
    r = (r + 1) & 4095;
    ++produced;
  };
  // Tested between symbols only, so a last copy runs to its end and the output can pass `size` by
  // up to 59 bytes.
  while (produced < size) {
    unsigned x = tree.Child[626];
    while (x < 627) x = tree.Child[x + bits.Bit()];
    const unsigned s = x - 627;
    tree.Update(s);
    if (s < 256) {
      put(static_cast<std::uint8_t>(s));
    } else {
      unsigned b = bits.Eight();
      unsigned u, n;
      PositionEntry(b, u, n);
      // Eight bits are already read, so n - 2 more complete the n-bit code and the six low bits of
      // the position: for n = 5, three more.
      for (unsigned m = 0; m < n - 2; ++m) b = ((b * 2) + bits.Bit()) & 0xFFFF;
      const unsigned p = u * 64 + (b & 63);
      const unsigned start = (r - p - 1) & 4095;
      const unsigned length = s - 253;
      // `put` writes during the copy, so a copy can read its own output: p = 0 with length 3
      // repeats the last byte three times.
      for (unsigned m = 0; m < length; ++m) {
        const unsigned at = (start + m) & 4095;
        if (!written[at]) ++result.unwritten_reads;
        if (!by_output[at]) ++result.initial_reads;
        put(window[at]);
      }
    }
  }
  result.source_calls = bits.calls;
  return result;
}

ReferenceResult ReferenceDecodeContainer(std::span<const std::uint8_t> container,
                                         const std::array<std::uint8_t, 4096>* initial_window) {
  if (container.size() < 8 || container[0] != '!' || container[1] != 'H' || container[2] != 'Z' ||
      container[3] != 'L')
    throw std::invalid_argument("not a container header");
  // The size is little-endian: 0x10, 0x27, 0, 0 gives 10000.
  const std::int32_t size = static_cast<std::int32_t>(
      container[4] | (std::uint32_t{container[5]} << 8) | (std::uint32_t{container[6]} << 16) |
      (std::uint32_t{container[7]} << 24));
  return ReferenceDecode(size, container.subspan(8), initial_window);
}
