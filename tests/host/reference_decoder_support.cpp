#include "tests/host/reference_decoder_support.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr int kN = 4096, kF = 60, kT = 627, kR = 626, kSymbols = 314;

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> stream, ReferenceDecodeResult& result)
      : stream_(stream), result_(result) {}

  void Run(std::int32_t size) {
    InitTree();
    std::array<std::uint8_t, kN> window{};
    std::array<bool, kN> written{};
    for (int i = 0; i < kN - kF; ++i) {
      window[i] = ' ';
      written[i] = true;
    }
    int r = kN - kF;
    std::int64_t produced = 0;
    auto put = [&](std::uint8_t c) {
      result_.output.push_back(c);
      window[r] = c;
      written[r] = true;
      r = (r + 1) & (kN - 1);
      ++produced;
    };
    while (produced < size) {
      const int c = DecodeChar();
      if (c < 256) {
        put(static_cast<std::uint8_t>(c));
      } else {
        const int start = (r - DecodePosition() - 1) & (kN - 1);
        const int length = c - 253;
        for (int k = 0; k < length; ++k) {
          const int at = (start + k) & (kN - 1);
          if (!written[at]) ++result_.unwritten_reads;
          put(window[at]);
        }
      }
    }
  }

 private:
  void Refill() {
    while (held_ <= 8) {
      unsigned v = 0;
      if (next_ < stream_.size()) v = stream_[next_++];
      ++result_.bytes_requested;
      buffer_ = static_cast<std::uint16_t>(buffer_ | (v << (8 - held_)));
      held_ += 8;
    }
  }
  int Bit() {
    Refill();
    const int b = buffer_ >> 15;
    buffer_ = static_cast<std::uint16_t>(buffer_ << 1);
    --held_;
    return b;
  }
  int Byte() {
    Refill();
    const int b = buffer_ >> 8;
    buffer_ = static_cast<std::uint16_t>(buffer_ << 8);
    held_ -= 8;
    return b;
  }

  void InitTree() {
    for (int i = 0; i < kSymbols; ++i) {
      freq_[i] = 1;
      son_[i] = static_cast<std::uint16_t>(i + kT);
      prnt_[i + kT] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0, j = kSymbols; j <= kR; i += 2, ++j) {
      freq_[j] = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
      son_[j] = static_cast<std::uint16_t>(i);
      prnt_[i] = prnt_[i + 1] = static_cast<std::uint16_t>(j);
    }
    freq_[kT] = 0xFFFF;
    prnt_[kR] = 0;
  }

  void Reconstruct() {
    int j = 0;
    for (int i = 0; i < kT; ++i) {
      if (son_[i] >= kT) {
        freq_[j] = static_cast<std::uint16_t>((freq_[i] + 1) / 2);
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0, n = kSymbols; n < kT; i += 2, ++n) {
      const std::uint16_t f = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
      int k = n - 1;
      while (f < freq_[k]) --k;
      ++k;
      for (int m = n; m > k; --m) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0; i < kT; ++i) {
      const int k = son_[i];
      prnt_[k] = static_cast<std::uint16_t>(i);
      if (k < kT) prnt_[k + 1] = static_cast<std::uint16_t>(i);
    }
  }

  void Update(int c) {
    if (freq_[kR] == 0x8000) Reconstruct();
    int x = prnt_[c + kT];
    do {
      const std::uint16_t k = ++freq_[x];
      if (k > freq_[x + 1]) {
        int l = x + 1;
        while (k > freq_[l]) ++l;
        --l;
        freq_[x] = freq_[l];
        freq_[l] = k;
        const int i = son_[x];
        prnt_[i] = static_cast<std::uint16_t>(l);
        if (i < kT) prnt_[i + 1] = static_cast<std::uint16_t>(l);
        const int j = son_[l];
        son_[l] = static_cast<std::uint16_t>(i);
        prnt_[j] = static_cast<std::uint16_t>(x);
        if (j < kT) prnt_[j + 1] = static_cast<std::uint16_t>(x);
        son_[x] = static_cast<std::uint16_t>(j);
        x = l;
      }
      x = prnt_[x];
    } while (x != 0);
  }

  int DecodeChar() {
    int c = son_[kR];
    while (c < kT) c = son_[c + Bit()];
    c -= kT;
    Update(c);
    return c;
  }

  int DecodePosition() {
    // Upper six bits from a canonical code of 3 to 8 bits, as a table of
    // how many codewords each length has.
    static constexpr int kPerLength[] = {1, 3, 8, 12, 24, 16};
    int code = 0, first = 0, upper = 0;
    int b = Byte();
    int taken = 0;  // bits of b used for the codeword so far
    for (int len = 3;; ++len) {
      code = b >> (8 - len);  // first len bits of b
      const int count = kPerLength[len - 3];
      if (code - first < count) {
        upper += code - first;
        taken = len;
        break;
      }
      upper += count;
      first = (first + count) << 1;
    }
    // b holds 8 bits; the codeword took `taken`, the rest begin the low bits.
    int low = b & ((1 << (8 - taken)) - 1);
    for (int k = 0; k < taken - 2; ++k) low = (low << 1) | Bit();
    return (upper << 6) | low;
  }

  std::span<const std::uint8_t> stream_;
  ReferenceDecodeResult& result_;
  std::size_t next_ = 0;
  std::uint16_t buffer_ = 0;
  int held_ = 0;
  std::uint16_t freq_[kT + 1]{};
  std::uint16_t son_[kT]{};
  std::uint16_t prnt_[kT + kSymbols]{};
};

}  // namespace

ReferenceDecodeResult ReferenceDecodeStream(std::span<const std::uint8_t> stream,
                                            std::int32_t size) {
  ReferenceDecodeResult result;
  Decoder(stream, result).Run(size);
  return result;
}

ReferenceDecodeResult ReferenceDecodeContainer(std::span<const std::uint8_t> container) {
  if (container.size() < 8 || container[0] != '!' || container[1] != 'H' || container[2] != 'Z' ||
      container[3] != 'L') {
    ADD_FAILURE() << "not a container header";
    return {};
  }
  const std::int32_t size = static_cast<std::int32_t>(
      container[4] | (std::uint32_t{container[5]} << 8) | (std::uint32_t{container[6]} << 16) |
      (std::uint32_t{container[7]} << 24));
  return ReferenceDecodeStream(container.subspan(8), size);
}
