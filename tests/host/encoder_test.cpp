// The encoder against the project's decoder and the reference decoder: every
// container must decode to exactly its input, never read a window position
// the decoder has not written, and hold no byte the decoder does not need.
#include "lzh/encoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cstring>
#include <random>
#include <stdexcept>

#include "lzh/bit_writer.h"
#include "lzh/huffman_model.h"
#include "tests/host/codec_support.h"
#include "lzh/format.h"
#include "tests/host/reference_decoder_support.h"
#include "tests/host/test_support.h"

namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  return v[at] | (std::uint32_t{v[at + 1]} << 8) | (std::uint32_t{v[at + 2]} << 16) |
         (std::uint32_t{v[at + 3]} << 24);
}

// Checks a container made from `input` with the project's decoder and with
// everything the reference decoder can see.
void ExpectDecodesTo(const std::vector<std::uint8_t>& container,
                     const std::vector<std::uint8_t>& input) {
  ASSERT_GE(container.size(), 8u);
  EXPECT_EQ(std::memcmp(container.data(), "!HZL", 4), 0);
  EXPECT_EQ(Le32(container, 4), input.size());
  const ReferenceResult decoded = ReferenceDecodeContainer(container);
  EXPECT_EQ(decoded.unwritten_reads, 0u) << "a copy read the window before it was written";
  EXPECT_EQ(decoded.initial_reads, 0u) << "a copy read the window's initial content";
  ASSERT_EQ(decoded.output.size(), input.size()) << "the last step overshoots the declared size";
  EXPECT_TRUE(decoded.output == input) << "decoded bytes differ";
  // The decoder asks for one byte beyond the byte that holds its last bit:
  // a stream of exactly the needed bytes is asked for once more than it has.
  const std::size_t stream_size = container.size() - 8;
  EXPECT_EQ(decoded.source_calls, input.empty() ? 0 : stream_size + 1)
      << "the stream is longer or shorter than the decoder needs";
  EXPECT_TRUE(DecodeAsLauncher(container, "test") == input) << "the project's decoder disagrees";
}

void ExpectRoundTrip(const std::vector<std::uint8_t>& input) {
  ExpectDecodesTo(EncodeContainer(input), input);
}

// --- the reference decoder itself, against containers from an independent encoder

struct FixturePair {
  const char* container;
  const char* plain;
};

class ReferenceDecoderFixture : public testing::TestWithParam<FixturePair> {};

TEST_P(ReferenceDecoderFixture, DecodesIndependentContainers) {
  const auto container = ReadFixture(GetParam().container);
  const auto plain = ReadFixture(GetParam().plain);
  const ReferenceResult decoded = ReferenceDecodeContainer(container);
  EXPECT_TRUE(decoded.output == plain);
  EXPECT_EQ(decoded.unwritten_reads, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceDecoderFixture,
                         testing::Values(FixturePair{"gpl3.hzl", "gpl3.txt"},
                                         FixturePair{"words.hzl", "words.txt"},
                                         FixturePair{"random64k.hzl", "random64k.bin"}),
                         [](const auto& info) {
                           std::string name = info.param.plain;
                           return name.substr(0, name.find('.'));
                         });

TEST(ReferenceDecoder, EmptyStreamGivesTheAllZeroCodes) {
  EXPECT_EQ(ReferenceDecode(1, {}).output, std::vector<std::uint8_t>(1, 0x74));
  EXPECT_EQ(ReferenceDecode(2, {}).output, std::vector<std::uint8_t>(61, 0x74));
}

// A stream whose first step is one copy of 60 bytes at position p.
std::vector<std::uint8_t> FirstStepCopy(unsigned p) {
  std::vector<std::uint8_t> stream;
  BitWriter bits(stream);
  const HuffmanModel::Code code = HuffmanModel().CodeOf(313);
  bits.Put(code.bits, code.length);
  bits.Put(kPositionCode.code[p >> 6], kPositionCode.length[p >> 6]);
  bits.Put(p & 63, 6);
  bits.Flush();
  return stream;
}

TEST(ReferenceDecoder, FlagsReadsOfUnwrittenWindowPositions) {
  // Distance 4036 reaches the first of the initial spaces: all written.
  ReferenceResult decoded = ReferenceDecode(60, FirstStepCopy(4035));
  EXPECT_EQ(decoded.unwritten_reads, 0u);
  EXPECT_EQ(decoded.output, std::vector<std::uint8_t>(60, ' '));
  // Distance 4037 starts at window position 4095, not yet written.
  EXPECT_EQ(ReferenceDecode(60, FirstStepCopy(4036)).unwritten_reads, 1u);
  // Distance 4096 reads positions 4036 to 4095, none of them written.
  EXPECT_EQ(ReferenceDecode(60, FirstStepCopy(4095)).unwritten_reads, 60u);
}

// --- round trips over the sizes and kinds of data that matter

struct SizeGroup {
  const char* name;
  std::vector<std::size_t> sizes;
};

std::vector<SizeGroup> SizeGroups() {
  SizeGroup window{"window", {}};
  // Around the 4036 initial spaces and the 4096-byte window.
  for (std::size_t s = 4035; s <= 4097; ++s) window.sizes.push_back(s);
  return {
      {"tiny", {0, 1, 2, 3, 59, 60, 61}},
      window,
      {"blocks", {32767, 32768, 32769, 65536}},
  };
}

using RoundTripCase = std::tuple<DataKind, SizeGroup>;

class EncoderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(EncoderRoundTrip, DecodesToTheInput) {
  const auto& [kind, group] = GetParam();
  for (const std::size_t size : group.sizes) {
    SCOPED_TRACE(testing::Message() << DataKindName(kind) << ", " << size << " bytes");
    ExpectRoundTrip(MakeData(kind, size, static_cast<std::uint32_t>(size)));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderRoundTrip,
                         testing::Combine(testing::Values(DataKind::kZeros, DataKind::kRepeated,
                                                          DataKind::kSpaces, DataKind::kRandom,
                                                          DataKind::kText, DataKind::kBinary,
                                                          DataKind::kMixed),
                                          testing::ValuesIn(SizeGroups())),
                         [](const auto& info) {
                           return std::string(DataKindName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

TEST(EncoderRoundTrip, RandomInputs) {
  std::mt19937 rng(20240611);
  const DataKind kinds[] = {DataKind::kRandom, DataKind::kText, DataKind::kBinary, DataKind::kMixed,
                            DataKind::kSpaces};
  for (int iteration = 0; iteration < 150; ++iteration) {
    const DataKind kind = kinds[rng() % std::size(kinds)];
    const std::size_t size = rng() % (iteration % 10 == 0 ? 200000 : 9000);
    const std::uint32_t seed = rng();
    SCOPED_TRACE(testing::Message()
                 << DataKindName(kind) << ", " << size << " bytes, seed " << seed);
    ExpectRoundTrip(MakeData(kind, size, seed));
    if (HasFatalFailure()) return;
  }
}

class EncoderFixture : public testing::TestWithParam<const char*> {};

TEST_P(EncoderFixture, RoundTrips) {
  ExpectRoundTrip(ReadFixture(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EncoderFixture,
                         testing::Values("gpl3.txt", "words.txt", "random64k.bin", "msrle32.dll"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// --- what the encoder makes of its input

TEST(Encoder, NeverCopiesFromTheInitialSpaces) {
  // 60 spaces: one literal space, then one copy of the 59 others at distance
  // 1, from the output's own space.
  const std::vector<std::uint8_t> spaces(60, ' ');
  const auto container = EncodeContainer(spaces);
  EXPECT_LE(container.size(), 8u + 4u);
  ExpectRoundTrip(spaces);
}

// Decoders that start from another window than 4036 spaces decode the
// packer's containers to the same bytes.
struct WindowCase {
  const char* name;
  std::array<std::uint8_t, 4096> window;
};

std::array<std::uint8_t, 4096> FilledWindow(std::uint8_t byte) {
  std::array<std::uint8_t, 4096> w;
  w.fill(byte);
  return w;
}

std::array<std::uint8_t, 4096> RandomWindow() {
  std::array<std::uint8_t, 4096> w;
  std::mt19937 rng(4036);
  for (std::uint8_t& b : w) b = static_cast<std::uint8_t>(rng());
  return w;
}

class OtherInitialWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(OtherInitialWindow, DecodesThePackersContainersTheSame) {
  // Inputs that would profit most from the spaces: text full of them, a run
  // of spaces at the start, and the fixtures.
  std::vector<std::vector<std::uint8_t>> inputs = {ReadFixture("gpl3.txt"), ReadFixture("words.txt"),
                                                   std::vector<std::uint8_t>(5000, ' ')};
  std::vector<std::uint8_t> indented(200, ' ');
  for (const std::uint8_t c : ReadFixture("gpl3.txt")) indented.push_back(c);
  inputs.push_back(indented);
  for (const auto& input : inputs) {
    const auto container = EncodeContainer(input);
    const ReferenceResult decoded = ReferenceDecodeContainer(container, &GetParam().window);
    EXPECT_TRUE(decoded.output == input) << GetParam().name << ", input of " << input.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Fills, OtherInitialWindow,
                         testing::Values(WindowCase{"Zeros", FilledWindow(0x00)},
                                         WindowCase{"Ones", FilledWindow(0xFF)},
                                         WindowCase{"Random", RandomWindow()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Encoder, RefusesInputsOfTwoGibibytes) {
  constexpr std::size_t kTooLarge = std::size_t{1} << 31;
  // Address space only: the encoder must refuse before it reads a byte.
  void* p =
      ::mmap(nullptr, kTooLarge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(p), kTooLarge);
  try {
    EncodeContainer(huge);
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_NE(std::string(e.what()).find("2147483648"), std::string::npos) << e.what();
  }
  ::munmap(p, kTooLarge);
}

TEST(Encoder, ReportsProgressUpToTheInputSize) {
  // Several default segments, and several threads take part.
  const auto input = MakeData(DataKind::kBinary, (3 << 20) + 12345);
  std::vector<std::uint64_t> reports;
  const auto container = EncodeContainerWith(input, {EncoderOptions{}.segment_size, 2},
                                             [&](std::uint64_t done) { reports.push_back(done); });
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
  EXPECT_EQ(reports.back(), input.size());
  ExpectDecodesTo(container, input);
}

TEST(Encoder, ReportsProgressForAnEmptyInput) {
  std::vector<std::uint64_t> reports;
  EncodeContainer({}, [&](std::uint64_t done) { reports.push_back(done); });
  EXPECT_EQ(reports, std::vector<std::uint64_t>{0});
}

// --- segments: parsed apart, possibly at once, written as one stream

TEST(EncoderSegments, OutputDoesNotDependOnTheNumberOfThreads) {
  auto input = MakeData(DataKind::kBinary, 150000, 7);
  const auto text = MakeData(DataKind::kMixed, 150000, 8);
  input.insert(input.end(), text.begin(), text.end());
  for (const std::size_t segment : {4096u, 50000u, 1u << 20}) {
    SCOPED_TRACE(testing::Message() << "segments of " << segment);
    const auto alone = EncodeContainerWith(input, {segment, 0});
    EXPECT_TRUE(EncodeContainerWith(input, {segment, 1}) == alone);
    EXPECT_TRUE(EncodeContainerWith(input, {segment, 2}) == alone);
    EXPECT_TRUE(EncodeContainerWith(input, {segment, 5}) == alone);
    EXPECT_TRUE(EncodeContainer(input) == EncodeContainerWith(input, {EncoderOptions{}.segment_size, 3}));
    ExpectDecodesTo(alone, input);
  }
}

TEST(EncoderSegments, RoundTripAcrossSegmentBoundaries) {
  std::mt19937 rng(4036);
  const DataKind kinds[] = {DataKind::kZeros, DataKind::kSpaces, DataKind::kText, DataKind::kBinary,
                            DataKind::kMixed};
  for (int iteration = 0; iteration < 40; ++iteration) {
    const DataKind kind = kinds[rng() % std::size(kinds)];
    const std::size_t size = rng() % 30000;
    const std::size_t segment = 100 + rng() % 9000;
    SCOPED_TRACE(testing::Message()
                 << DataKindName(kind) << ", " << size << " bytes in segments of " << segment);
    const auto input = MakeData(kind, size, rng());
    ExpectDecodesTo(EncodeContainerWith(input, {segment, 2}), input);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
