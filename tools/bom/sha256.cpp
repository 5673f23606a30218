/*
 * Computes SHA-256 digests of data given in pieces of any size. Update sends each full 64-byte
 * block through Compress, which folds it into the eight state words, and keeps the remainder in
 * pending_ until later bytes complete it. Finish feeds the padding through the same Update, so it
 * alters the state and belongs once, after the last piece. Sha256Of does all of this for data held
 * in one piece, and Sha256Hex turns a digest into text.
 */
#include "tools/bom/sha256.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64
// primes (FIPS 180-4, 4.2.2).
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the first
// eight primes (FIPS 180-4, 5.3.3).
constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Words are big-endian, read byte by byte on any host.
std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  // The shifted bytes are widened first: a plain uint8_t would promote to signed int, where 0x80
  // << 24 does not fit.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

Sha256::Sha256() : state_(kInitialState) {}

// Reads exactly 64 bytes from `block`, which needs no alignment.
void Sha256::Compress(const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    // Sums wrap modulo 2^32, as the algorithm requires. The first derived word, w[16], draws on
    // w[0], w[1], w[9] and w[14].
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
    const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = sum0 + majority;
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten, and e needs the old d.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
  state_[4] += e, state_[5] += f, state_[6] += g, state_[7] += h;
}

void Sha256::Update(std::span<const std::uint8_t> data) {
  length_ += data.size();
  std::size_t at = 0;
  // With 10 bytes pending and 100 given, 54 complete the block and the other 46 become the new
  // remainder.
  if (pending_size_ != 0) {
    const std::size_t take = std::min(kBlockSize - pending_size_, data.size());
    std::memcpy(pending_.data() + pending_size_, data.data(), take);
    pending_size_ += take;
    at = take;
    // Still short of a block: the copy at the end would overwrite pending_ from its start.
    if (pending_size_ < kBlockSize) return;
    Compress(pending_.data());
    pending_size_ = 0;
  }
  // Full blocks are read in place, without a copy; `at` never passes data.size(), so the
  // subtraction cannot wrap.
  for (; data.size() - at >= kBlockSize; at += kBlockSize) Compress(data.data() + at);
  std::memcpy(pending_.data(), data.data() + at, data.size() - at);
  pending_size_ = data.size() - at;
}

Sha256Digest Sha256::Finish() {
  // The padding (FIPS 180-4, 5.1.1): a one bit, zeros up to 56 bytes into a
  // block, then the message's length in bits as a 64-bit big-endian number.
  const std::uint64_t bits = length_ * 8;
  // The longest tail is 72 bytes: with 56 pending, zeros_to is 120, giving 64 bytes and the
  // length. With 55 pending it is 9.
  std::uint8_t tail[kBlockSize + 8] = {0x80};
  const std::size_t zeros_to = pending_size_ < 56 ? 56 : 56 + kBlockSize;
  std::size_t size = zeros_to - pending_size_;
  for (int i = 7; i >= 0; --i) tail[size++] = static_cast<std::uint8_t>(bits >> (8 * i));
  // This call adds the tail to length_, so `bits` had to be computed before it. It ends on a block
  // boundary, leaving nothing pending.
  Update(std::span(tail, size));
  Sha256Digest digest;
  for (std::size_t i = 0; i < state_.size(); ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
  return digest;
}

Sha256Digest Sha256Of(std::span<const std::uint8_t> data) {
  Sha256 sha;
  sha.Update(data);
  return sha.Finish();
}

std::string Sha256Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}
