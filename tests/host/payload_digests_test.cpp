// The digest table that the build writes and the launcher and hzl read: the
// hash itself, its layout byte by byte, and every table that is refused.
#include "base/payload_digests.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/host/test_support.h"

namespace {

std::span<const std::uint8_t> Text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// XXH3 with 128 bits in its canonical order: what xxh128sum prints, so that
// anyone can check a digest that hzl list shows.
TEST(Digest, IsXxh3With128BitsInCanonicalOrder) {
  EXPECT_EQ(DigestHex(ComputeDigest(Text(""))), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(DigestHex(ComputeDigest(Text("abc"))), "06b05ab6733a618578af5f94892f3950");
}

TEST(Digest, InPiecesIsTheSameAsWhole) {
  const Bytes data = MakeData(DataKind::kRandom, 300000);
  DigestStream stream;
  std::size_t at = 0;
  // Pieces of every kind of length, the empty one too, across XXH3's
  // 256-byte stripes and 1024-byte blocks.
  for (const std::size_t piece : {0u, 1u, 255u, 1024u, 4097u, 65536u, 100000u}) {
    stream.Add({data.data() + at, piece});
    at += piece;
  }
  stream.Add({data.data() + at, data.size() - at});
  EXPECT_EQ(stream.Finish(), ComputeDigest(data));
  EXPECT_EQ(DigestStream().Finish(), ComputeDigest({}));
}

PayloadDigests SomeDigests() {
  PayloadDigests digests;
  for (std::size_t i = 0; i < kDigestEntryCount; ++i) {
    const std::string text = "entry " + std::to_string(i);
    digests.Entries[i] = {0x100000000ull * i + i, ComputeDigest(Text(text))};
  }
  return digests;
}

TEST(DigestTable, LayoutIsFixedAndLittleEndian) {
  const auto table = WriteDigestTable(SomeDigests());
  ASSERT_EQ(table.size(), 616u);
  const std::uint8_t header[] = {'!', 'D', 'I', 'G', 1, 0, 0, 0, 1, 0, 0, 0, 25, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), table.begin()));
  // Entry 2 (index 1): size 0x1_00000001, then its digest.
  const std::size_t at = 16 + 24;
  const std::uint8_t size[] = {1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(size), std::end(size), table.begin() + at));
  const Digest128 digest = ComputeDigest(Text("entry 1"));
  EXPECT_TRUE(std::equal(digest.Bytes.begin(), digest.Bytes.end(), table.begin() + at + 8));
}

TEST(DigestTable, ReadsBackWhatWasWritten) {
  const PayloadDigests digests = SomeDigests();
  const DigestTableRead read = ReadDigestTable(WriteDigestTable(digests));
  ASSERT_EQ(read.Fault, DigestTableFault::kNone);
  EXPECT_EQ(read.Digests.Entries, digests.Entries);
  EXPECT_EQ(read.Digests.Installer(), digests.Entries[24]);
  EXPECT_EQ(read.Digests.Row(22), digests.Entries[22]);
}

struct RefusedTable {
  const char* Name;
  std::size_t Offset;  // the byte changed, or the new length when Length
  std::uint8_t Value;
  bool Length;
  DigestTableFault Fault;
  std::uint32_t Found;
};

void PrintTo(const RefusedTable& c, std::ostream* out) {
  *out << c.Name;
}

class DigestTableRefused : public testing::TestWithParam<RefusedTable> {};

TEST_P(DigestTableRefused, SaysWhy) {
  const RefusedTable& c = GetParam();
  const auto good = WriteDigestTable(SomeDigests());
  std::vector<std::uint8_t> table(good.begin(), good.end());
  if (c.Length)
    table.resize(c.Offset);
  else
    table[c.Offset] = c.Value;
  const DigestTableRead read = ReadDigestTable(table);
  EXPECT_EQ(read.Fault, c.Fault);
  EXPECT_EQ(read.Found, c.Found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestTableRefused,
    testing::Values(
        RefusedTable{"Empty", 0, 0, true, DigestTableFault::kLength, 0},
        RefusedTable{"OneEntryShort", 592, 0, true, DigestTableFault::kLength, 592},
        RefusedTable{"OneByteLong", 617, 0, true, DigestTableFault::kLength, 617},
        RefusedTable{"Signature", 3, 'X', false, DigestTableFault::kSignature, 0x58494421},
        RefusedTable{"Version", 4, 2, false, DigestTableFault::kVersion, 2},
        RefusedTable{"VersionHighByte", 7, 1, false, DigestTableFault::kVersion, 0x01000001},
        RefusedTable{"Algorithm", 8, 3, false, DigestTableFault::kAlgorithm, 3},
        RefusedTable{"Count", 12, 24, false, DigestTableFault::kCount, 24}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
