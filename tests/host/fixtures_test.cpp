// Containers made by an independent encoder, decoded through the file driver
// and in memory, against the lengths and hashes in tests/data/EXPECTED.tsv.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lzh/driver.h"
#include "tests/host/codec_support.h"
#include "tests/host/reference_decoder_support.h"
#include "tests/host/test_support.h"

namespace {

// Runs sound and damaged containers through the decoder. Each row of the table becomes one
// parameter of the Fixture suite, which decodes that container by file and in memory and reads the
// size in its header. Damaged streams have no listed result: cut and bit-flipped ones are held to
// the reference decoder's output, and one with extra bytes to the decoding of the untouched
// container.
struct Expected {
  std::string container;
  std::int64_t declared_size;
  std::size_t output_length;
  std::string sha256;
};

// Called while the suite is instantiated, before a test runs. Fields are split at whitespace, so
// none may contain a blank.
std::vector<Expected> LoadExpected() {
  std::vector<Expected> rows;
  std::ifstream in(DataPath("EXPECTED.tsv"));
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    Expected e;
    fields >> e.container >> e.declared_size >> e.output_length >> e.sha256;
    rows.push_back(e);
  }
  return rows;
}

class Fixture : public testing::TestWithParam<Expected> {};

TEST_P(Fixture, DecodesThroughTheDriver) {
  const Expected& e = GetParam();
  ScratchDir dir;
  // An assertion that ends the test, since the output is worth reading only after the driver
  // reports 1.
  ASSERT_EQ(DecompressFile(dir.CopyFixture(e.container), dir / "out"), 1);
  const Bytes out = ReadFileBytes(dir / "out");
  EXPECT_EQ(out.size(), e.output_length);
  EXPECT_EQ(Sha256Hex(out), e.sha256);
}

TEST_P(Fixture, DecodesInMemory) {
  const Expected& e = GetParam();
  const Bytes out = DecodeAsLauncher(ReadFileBytes(DataPath(e.container)), e.container);
  EXPECT_EQ(out.size(), e.output_length);
  EXPECT_EQ(Sha256Hex(out), e.sha256);
}

TEST_P(Fixture, DeclaresTheListedSize) {
  const Expected& e = GetParam();
  const Bytes c = ReadFileBytes(DataPath(e.container));
  ASSERT_GE(c.size(), 8u);
  // The size is little-endian and compared as signed: 4D 89 00 00 gives 0x894D, 35149, while FF FF
  // FF FF gives -1.
  EXPECT_EQ(static_cast<std::int32_t>(c[4] | c[5] << 8 | c[6] << 16 | c[7] << 24),
            e.declared_size);
}

INSTANTIATE_TEST_SUITE_P(Expected, Fixture, testing::ValuesIn(LoadExpected()),
                         [](const auto& info) {
                           std::string name = info.param.container;
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique: gpl3.hzl becomes gpl3_hzl.
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The plain files beside their containers, byte for byte.
class PlainOriginal : public testing::TestWithParam<FixtureCase> {};

TEST_P(PlainOriginal, IsWhatTheContainerDecodesTo) {
  const auto [container, original] = GetParam();
  EXPECT_EQ(DecodeAsLauncher(ReadFileBytes(DataPath(container)), container),
            ReadFileBytes(DataPath(original)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlainOriginal,
                         testing::Values(FixtureCase{"gpl3.hzl", "gpl3.txt"},
                                         FixtureCase{"words.hzl", "words.txt"},
                                         FixtureCase{"random64k.hzl", "random64k.bin"}));

TEST(DamagedFixture, BytesAfterACompleteStreamChangeNothing) {
  Bytes c = ReadFileBytes(DataPath("gpl3.hzl"));
  const Bytes clean = DecodeAsLauncher(c, "gpl3.hzl");
  for (int i = 0; i < 5000; ++i) c.push_back(static_cast<std::uint8_t>(i * 91));
  EXPECT_EQ(DecodeAsLauncher(c, "gpl3.hzl"), clean);
}

TEST(DamagedFixture, CutStreamsDecodeAsZeroBitsToAtLeastTheSize) {
  const Bytes whole = ReadFileBytes(DataPath("words.hzl"));
  // Drops the 8-byte header, so that the cut stream can go under a new one.
  const Bytes stream(whole.begin() + 8, whole.end());
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{777}, stream.size() / 2,
                           stream.size() - 1}) {
    SCOPED_TRACE(keep);
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
    const Bytes out = DecodeAsLauncher(MakeContainer(300000, cut), "cut");
    EXPECT_GE(out.size(), 300000u);
    // The last step starts with at most 299999 bytes written and adds at most 60, hence 300059.
    EXPECT_LE(out.size(), 300059u);
    EXPECT_EQ(out, ReferenceDecode(300000, cut).output);
  }
}

TEST(DamagedFixture, FlippedBitsStillDecodeToTheSize) {
  const Bytes whole = ReadFileBytes(DataPath("gpl3.hzl"));
  // Offset 8 is the first stream byte; the header stays intact, so the declared size remains
  // 35149.
  for (std::size_t at : {8u, 9u, 100u, 5000u, 13000u}) {
    SCOPED_TRACE(at);
    Bytes damaged = whole;
    damaged[at] ^= 0x10;
    const Bytes out = DecodeAsLauncher(damaged, "damaged");
    EXPECT_GE(out.size(), 35149u);
    EXPECT_LE(out.size(), 35149u + 59u);
    // A flipped bit can change everything decoded after it, so the original text is no measure
    // here.
    EXPECT_EQ(out, ReferenceDecode(35149, Bytes(damaged.begin() + 8, damaged.end())).output);
  }
}

}  // namespace
