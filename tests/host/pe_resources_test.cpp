// The resource reader: good images of both PE kinds read back whole; damaged,
// truncated and foreign files end in PeFormatError with a message that says
// what is wrong, never in a read outside the buffer (the asan preset runs
// these too).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"
#include "tests/host/pe_image_builder.h"
#include "tools/launcher_reader/launcher_image.h"
#include "tools/launcher_reader/pe_resources.h"

using namespace payload_test;
using ::testing::HasSubstr;

namespace {

// Covers the shapes that the reader must tell apart: named and numbered types, one name in two
// languages, and a resource without data. "FILE" sorts first in the tree, which the damage cases
// below count on when they patch the first entries.
std::vector<TestResource> SmallSet() {
  return {
      NamedResource("FILE", "TEST1", 0, {1, 2, 3}),
      NamedResource("FILE", "TEST2", 0, {}),
      NamedResource("FILE", "TEST2", 1031, {9}),
      {ResourceId::FromNumber(24), ResourceId::FromNumber(1), 1031, {'<', '/', '>'}},
      StringTableBlock(65438, {"Exception", "Anwendungsfehler"}, 0),
  };
}

class ReadBack : public ::testing::TestWithParam<bool> {};

TEST_P(ReadBack, GivesEveryResourceWithTypeNameLanguageAndBytes) {
  const std::vector<TestResource> want = SmallSet();
  const TestImage img = BuildTestImage(want, GetParam());
  const std::vector<ResourceEntry> got = ReadResources(img.Bytes);
  // With equal counts and each wanted resource found below, nothing extra can have been returned.
  // The order of the results is left open.
  ASSERT_EQ(got.size(), want.size());
  for (const TestResource& w : want) {
    const ResourceEntry* e = FindResource(got, w.Type, w.Name, w.Language);
    ASSERT_NE(e, nullptr) << w.Type.ToString() << "/" << w.Name.ToString() << "/" << w.Language;
    EXPECT_EQ(std::vector<std::uint8_t>(e->Data.begin(), e->Data.end()), w.Data);
  }
  EXPECT_EQ(FindResource(got, ResourceId::FromName("FILE"), ResourceId::FromName("TEST3")), nullptr);
  // 65439 is slot 15 of block 4090, the second string of the pair that starts at 65438.
  EXPECT_EQ(ReadTableString(got, 65439, 0), std::optional<std::string>("Anwendungsfehler"));
  EXPECT_EQ(ReadTableString(got, 65437, 0), std::nullopt);  // an empty slot of the block
  // The block exists for language 0 only, and a request for another language must not fall back to
  // it.
  EXPECT_EQ(ReadTableString(got, 65439, 1031), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, ReadBack, ::testing::Bool());

TEST(ReadResources, ImageWithoutResourceDirectoryHasNone) {
  TestImage img = BuildTestImage(SmallSet());
  // 96 is where a PE32 image's data directories begin, and 16 skips two of them. The size field
  // beside it stays set, so a zero RVA alone has to mean that there are no resources.
  PutLe32(img.Bytes, img.OptionalHeaderOffset + 96 + 16, 0);  // resource RVA
  EXPECT_TRUE(ReadResources(img.Bytes).empty());
}

TEST(ReadResources, NamesComeBackAsUtf8) {
  const TestImage img = BuildTestImage({NamedResource("FILE", "TEST1", 0, {})});
  std::vector<std::uint8_t> bytes = img.Bytes;
  // Replace the "T" of "TEST1" by U+00DC, then by an unpaired surrogate.
  const std::uint8_t te[] = {'T', 0, 'E', 0};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(te), std::end(te));
  ASSERT_NE(at, bytes.end());
  // Names are UTF-16 with the low byte first, so DC 00 is U+00DC, which is C3 9C in UTF-8.
  at[0] = 0xDC;
  // The literal is split because "E" is a hex digit and would otherwise be taken into the \x9C
  // escape.
  EXPECT_EQ(ReadResources(bytes).front().Name.Name, "\xC3\x9C" "EST1");
  at[0] = 0x00;
  // 00 D8 is U+D800, half of a pair with no second half after it. It has to come back as the
  // replacement character U+FFFD, which is EF BF BD in UTF-8.
  at[1] = 0xD8;
  EXPECT_EQ(ReadResources(bytes).front().Name.Name, "\xEF\xBF\xBD" "EST1");
}

// Reading `bytes` ends in PeFormatError with a message that says `message`.
void ExpectRefused(const std::vector<std::uint8_t>& bytes, const char* message) {
  // Only PeFormatError counts as a refusal; another exception passes through and fails the test.
  try {
    ReadResources(bytes);
    FAIL() << "no error";
  } catch (const PeFormatError& e) {
    EXPECT_THAT(e.what(), HasSubstr(message));
  }
}

struct ForeignCase {
  const char* label;
  // Called when the case runs, so fixture files aren't read while the cases are being registered.
  std::function<std::vector<std::uint8_t>()> make;
  const char* message;
};

class ForeignFile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFile, IsRefusedWithAClearMessage) { ExpectRefused(GetParam().make(), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignFile,
    ::testing::Values(
        ForeignCase{"Empty", [] { return std::vector<std::uint8_t>(); }, "no \"MZ\" header"},
        ForeignCase{"Text", [] { return ReadFixture("gpl3.txt"); }, "no \"MZ\" header"},
        ForeignCase{"Container", [] { return ReadFixture("gpl3.hzl"); }, "no \"MZ\" header"},
        ForeignCase{"MzOnly", [] { return std::vector<std::uint8_t>{'M', 'Z'}; }, "no \"MZ\" header"},
        ForeignCase{"DosProgram",
                    [] {
                      // 64 bytes are just enough to hold the offset field at 0x3C. It is zero here
                      // and so points back at "MZ", where no "PE" is found.
                      std::vector<std::uint8_t> b(64, 0);
                      b[0] = 'M';
                      b[1] = 'Z';
                      return b;
                    },
                    "no \"PE\" signature"}),
    [](const auto& info) { return std::string(info.param.label); });

// The small image with one field overwritten.
struct DamageCase {
  const char* label;
  // Gets the whole TestImage, because the patches are placed by its offsets and not by searching
  // the bytes.
  std::function<void(TestImage&)> damage;
  const char* message;
};

class DamagedImage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedImage, IsRefusedWithAClearMessage) {
  // Built as PE32, the default, so the resource RVA lies at 96 + 16 = 112 in the optional header,
  // as the cases below assume.
  TestImage img = BuildTestImage(SmallSet());
  GetParam().damage(img);
  ExpectRefused(img.Bytes, GetParam().message);
}

// In the root directory, +14 is the count of numbered entries, +16 the first entry's name and +20
// its target. A target of 0x80000000 is a subdirectory at offset 0, the root itself; 0x10 lacks
// the high bit and so claims to be data, two levels too early. DataEntryOffsets follows the tree:
// 0 is TEST1, 2 is TEST2 in language 1031. The RVA 0x500 lies below the only section, which starts
// at 0x1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedImage,
    ::testing::Values(
        DamageCase{"PeOffsetBeyondEnd", [](TestImage& i) { PutLe32(i.Bytes, 0x3C, 0xFFFFFFF0u); },
                   "PE header at offset 0xFFFFFFF0"},
        DamageCase{"UnknownOptionalHeader", [](TestImage& i) { PutLe16(i.Bytes, i.OptionalHeaderOffset, 0x107); },
                   "unknown magic 0x107"},
        DamageCase{"SectionTableBeyondEnd", [](TestImage& i) { PutLe16(i.Bytes, i.PeOffset + 6, 0xFFFF); },
                   "section table"},
        DamageCase{"ShortOptionalHeader", [](TestImage& i) { PutLe16(i.Bytes, i.PeOffset + 20, 64); },
                   "optional header is too short"},
        DamageCase{"ResourceRvaInNoSection",
                   [](TestImage& i) { PutLe32(i.Bytes, i.OptionalHeaderOffset + 112, 0x90000); },
                   "lies in no section"},
        DamageCase{"SectionDataBeyondEnd",
                   [](TestImage& i) { PutLe32(i.Bytes, i.SectionTableOffset + 20, 0x7FFFFF00); },
                   "the file is truncated"},
        // The first type's subdirectory is the root again.
        DamageCase{"DirectoryLoop", [](TestImage& i) { PutLe32(i.Bytes, i.ResourceOffset + 20, 0x80000000u); },
                   "referenced twice"},
        DamageCase{"DataAtTypeLevel", [](TestImage& i) { PutLe32(i.Bytes, i.ResourceOffset + 20, 0x10); },
                   "instead of the language level"},
        DamageCase{"HugeEntryCount", [](TestImage& i) { PutLe16(i.Bytes, i.ResourceOffset + 14, 0xFFFF); },
                   "resource directory entries"},
        DamageCase{"NameStringBeyondSection",
                   [](TestImage& i) { PutLe32(i.Bytes, i.ResourceOffset + 16, 0x8000FFF0u); },
                   "resource name string"},
        DamageCase{"DataSizeBeyondSection",
                   [](TestImage& i) { PutLe32(i.Bytes, i.DataEntryOffsets[0] + 4, 0x00FFFFFF); },
                   "reaches past the section's data"},
        DamageCase{"DataRvaInNoSection", [](TestImage& i) { PutLe32(i.Bytes, i.DataEntryOffsets[2], 0x500); },
                   "lies in no section"},
        // The first language entry of the first name now points far away.
        DamageCase{"DataEntryBeyondSection",
                   [](TestImage& i) {
                     // Follows the first entry down twice, masking off the subdirectory bit to get
                     // the offset. Each directory has a 16-byte header, so +20 is its first
                     // entry's target.
                     const std::size_t type_dir = i.ResourceOffset + (Le32At(i.Bytes, i.ResourceOffset + 20) & 0x7FFFFFFF);
                     const std::size_t name_dir = i.ResourceOffset + (Le32At(i.Bytes, type_dir + 20) & 0x7FFFFFFF);
                     // The high bit stays clear, so this still reads as a data entry and fails for
                     // its position, not for its kind.
                     PutLe32(i.Bytes, name_dir + 20, 0x7FFFFF00);
                   },
                   "resource data entry"}),
    [](const auto& info) { return std::string(info.param.label); });

// A cut near the end may remove only the padding that fills the section up to 0x200 bytes, so
// reading everything is allowed there. A shorter list without an error is not.
TEST(ReadResources, EveryTruncationIsAnErrorOrTheWholeResult) {
  const TestImage img = BuildTestImage(SmallSet());
  const std::size_t full = ReadResources(img.Bytes).size();
  for (std::size_t cut = 0; cut < img.Bytes.size(); ++cut) {
    // A copy of exactly the cut length, so that the address sanitizer notices a read beyond the
    // cut, which a view into the full image would hide.
    const std::vector<std::uint8_t> part(img.Bytes.begin(), img.Bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    try {
      EXPECT_EQ(ReadResources(part).size(), full) << "cut at " << cut;
    } catch (const PeFormatError& e) {
      EXPECT_NE(std::string(e.what()), "") << "cut at " << cut;
    }
  }
}

TEST(ReadResources, RandomDamageNeverReadsOutsideTheFile) {
  const std::vector<std::uint8_t> good = LauncherLikeImage();
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937 random(20240501);
  // Damage lands where it matters: the headers and the resource tree.
  const std::size_t hot = std::min<std::size_t>(good.size(), 0x200 + 0x600);
  int errors = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    // One to six bytes per round. A position may be hit twice, and a byte may get its old value
    // again, so a round without an error is normal.
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int c = 0; c < changes; ++c) bytes[random() % hot] = static_cast<std::uint8_t>(random());
    try {
      for (const ResourceEntry& e : ReadResources(bytes)) {
        // An entry without data has no bytes whose place could be checked.
        if (e.Data.empty()) continue;
        // The data must point into this very buffer, which is why `bytes` has to outlive the
        // entries.
        ASSERT_GE(e.Data.data(), bytes.data());
        ASSERT_LE(e.Data.data() + e.Data.size(), bytes.data() + bytes.size());
      }
    } catch (const PeFormatError&) {
      ++errors;
    }
  }
  // Guards the test itself: if no round was refused, the damage would not be reaching what the
  // reader checks.
  EXPECT_GT(errors, 0);
}

}  // namespace
