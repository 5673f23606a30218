/*
 * Gives the host tests their building blocks: packed bit streams and containers for the decoder,
 * SHA-256 digests, file helpers that throw, scratch folders and seeded data. The recording source
 * and sink are plain functions that share the global Recorded. A test first calls ResetRecorded
 * with its input, then runs the decoder with both functions, and finally reads the counters and
 * output from the record. Nothing guards that record, so only one such run may be active at a
 * time.
 */
#include "tests/host/test_support.h"

#include <stdlib.h>
#if defined(_WIN32)
#include <process.h>
#endif

#include <array>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <stdexcept>

#include "lzh/format.h"

Bytes PackBits(std::string_view bits) {
  Bytes out;
  int used = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    // Each byte starts as zero, which also supplies the padding. Only digits advance the position,
    // so "101 1" packs to 0xB0, and a string without digits gives no bytes.
    if (used % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (used % 8));
    ++used;
  }
  return out;
}

Bytes MakeContainer(std::int32_t declared_size, std::span<const std::uint8_t> stream) {
  Bytes out(kContainerHeaderSize + stream.size());
  WriteLe32(out.data(), kContainerMagic);
  // The size is not compared with the stream, so a container can declare more or less than it
  // holds; -1 is stored as FF FF FF FF.
  WriteLe32(out.data() + 4, static_cast<std::uint32_t>(declared_size));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!stream.empty()) std::memcpy(out.data() + kContainerHeaderSize, stream.data(), stream.size());
  return out;
}

namespace {

constexpr std::array<std::uint32_t, 64> kSha256K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n must be 1 to 31, because shifting a 32-bit value by 32 is undefined; the calls here use 2 to
// 25.
std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one block into the running state h; p must point to 64 readable bytes.
void Sha256Block(std::uint32_t h[8], const std::uint8_t* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
           std::uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
  // Each word needs those 2, 7, 15 and 16 places before it, so the schedule has to be filled in
  // ascending order.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 =
        k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The order matters: each variable takes its neighbour's old value, so e must read d before d
    // is overwritten. t1 and t2 already hold results from the old values.
    k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  // Adding to the state from before the block, not replacing it, chains the blocks together.
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::size_t i = 0;
  for (; i + 64 <= data.size(); i += 64) Sha256Block(h, data.data() + i);
  std::uint8_t tail[128] = {};
  const std::size_t rest = data.size() - i;
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(i), data.end(), tail);
  tail[rest] = 0x80;
  // The end marker and the length take 9 bytes: 55 left-over bytes still fit one block, while 56
  // need a second.
  const std::size_t tail_size = rest + 9 <= 64 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The length counts bits and is stored big-endian at the very end, so 3 bytes of data put 24 in
  // the last byte.
  for (int b = 0; b < 8; ++b) tail[tail_size - 1 - b] = static_cast<std::uint8_t>(bits >> (8 * b));
  for (std::size_t t = 0; t < tail_size; t += 64) Sha256Block(h, tail + t);
  std::string hex;
  char buf[9];
  for (std::uint32_t v : h) {
    // The zero padding keeps each word at eight digits, so the digest always has 64; buf has room
    // for the terminator.
    std::snprintf(buf, sizeof buf, "%08x", v);
    hex += buf;
  }
  return hex;
}

std::string DataPath(std::string_view name) {
  return std::string(VELMORA_TEST_DATA_DIR) + "/" + std::string(name);
}

Bytes ReadFixture(std::string_view name) { return ReadFileBytes(DataPath(name)); }

Bytes ReadFileBytes(const std::filesystem::path& path) {
  // Binary mode stops Windows from changing line endings, for ReadFileText too.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::filesystem::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed open also leaves the stream in a failed state, so this check covers opening as well.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << '"' << c.fixture << '"'; }

ScratchDir::ScratchDir() {
#if defined(_WIN32)
  // The same helpers serve the codec's tests built for Windows.
  static unsigned counter = 0;
  // create_directory returns false for a folder that already exists, and the loop then tries the
  // next number. The process id keeps parallel test programs apart, and the counter separates
  // folders within one.
  for (;;) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() /
        ("velmora-test-" + std::to_string(::_getpid()) + "-" + std::to_string(++counter));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp creates the folder and writes its final name over the X characters in pattern, so the
  // path is taken only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

ScratchDir::~ScratchDir() {
  // Selects the overload that reports errors instead of throwing; an exception leaving a
  // destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_))
    names.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so tests can compare the list only once it is
  // sorted.
  std::sort(names.begin(), names.end());
  return names;
}

const char* DataKindName(DataKind kind) {
  switch (kind) {
    case DataKind::kZeros:
      return "zeros";
    case DataKind::kRepeated:
      return "repeated";
    case DataKind::kSpaces:
      return "spaces";
    case DataKind::kRandom:
      return "random";
    case DataKind::kText:
      return "text";
    case DataKind::kBinary:
      return "binary";
    case DataKind::kMixed:
      return "mixed";
  }
  return "?";
}

namespace {

// Fills `out` up to `size` from slices of `source` taken at random offsets.
void FillFromSlices(const Bytes& source, std::size_t size, std::mt19937& rng,
                    Bytes& out) {
  if (source.empty()) return;
  while (out.size() < size) {
    // The start lies inside the source, so each slice has at least one byte and the loop must end.
    const std::size_t start = rng() % source.size();
    const std::size_t take = std::min(source.size() - start, size - out.size());
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
               source.begin() + static_cast<std::ptrdiff_t>(start + take));
  }
}

}  // namespace

Bytes MakeData(DataKind kind, std::size_t size, std::uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same numbers on every
  // platform; a standard distribution in place of the modulo would lose that.
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  switch (kind) {
    case DataKind::kZeros:
      out.assign(size, 0);
      break;
    case DataKind::kRepeated:
      out.assign(size, 0xA5);
      break;
    case DataKind::kSpaces:
      out.assign(size, ' ');
      break;
    case DataKind::kRandom:
      for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
      break;
    case DataKind::kText: {
      // If the read throws, the static stays uninitialised and the next call tries again.
      static const Bytes text = ReadFixture("gpl3.txt");
      FillFromSlices(text, size, rng, out);
      break;
    }
    case DataKind::kBinary: {
      static const Bytes dll = ReadFixture("msrle32.dll");
      FillFromSlices(dll, size, rng, out);
      break;
    }
    case DataKind::kMixed:
      while (out.size() < size) {
        const std::size_t left = size - out.size();
        // The draws come in a fixed order: length, kind, then contents. One draw more or less
        // changes everything after it for the same seed.
        const std::size_t len = std::min<std::size_t>(left, 1 + rng() % 200);
        switch (rng() % 4) {
          case 0:  // a run
            out.insert(out.end(), len, static_cast<std::uint8_t>(rng()));
            break;
          case 1:  // random bytes
            for (std::size_t k = 0; k < len; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
            break;
          case 2:  // a repeat from anywhere up to 5000 bytes back, also overlapping
            if (out.empty()) {
              out.push_back(' ');
            } else {
              // The distance never exceeds the bytes written, so from cannot wrap below zero. It
              // can exceed 4096, the longest distance a copy can express.
              const std::size_t back = 1 + rng() % std::min<std::size_t>(out.size(), 5000);
              const std::size_t from = out.size() - back;
              for (std::size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
            }
            break;
          default:  // spaces, which the window starts with
            out.insert(out.end(), len, ' ');
            break;
        }
      }
      break;
  }
  return out;
}

RecordedIo Recorded;

// This also clears the throw settings, so a test must set them after the reset.
void ResetRecorded(Bytes input) {
  Recorded = RecordedIo{};
  Recorded.input = std::move(input);
}

void RecordingSource(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  ++Recorded.source_calls;
  if (count != 1) ++Recorded.bad_counts;
  // Calls are counted before this test, so 1 means the first call and the default 0 never matches.
  if (Recorded.source_calls == Recorded.throw_on_source_call)
    throw std::runtime_error("source failed");
  if (Recorded.next >= Recorded.input.size()) {
    ++Recorded.source_calls_past_end;
    // Past the end the buffer is left untouched, and zero tells the decoder that no byte came.
    actual = 0;
    return;
  }
  *static_cast<std::uint8_t*>(buffer) = Recorded.input[Recorded.next++];
  actual = 1;
}

void RecordingSink(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  ++Recorded.sink_calls;
  if (count != 1) ++Recorded.bad_counts;
  // Throws before the byte is stored: with a setting of 3, the output keeps two bytes.
  if (Recorded.sink_calls == Recorded.throw_on_sink_call) throw std::runtime_error("sink failed");
  Recorded.output.push_back(*static_cast<const std::uint8_t*>(buffer));
  actual = 1;
}
