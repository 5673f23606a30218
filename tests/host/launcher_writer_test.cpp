// The launcher made from a stub without a compiler (hzl make-launcher and the
// launcher writer under it): read back, its headers, and the stubs it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/launcher_contract.h"
#include "base/payload_digests.h"
#include "base/payload_manifest.h"
#include "tests/host/hzl_run_support.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"
#include "tools/hzl/numbers.h"
#include "tools/launcher_reader/pe_layout.h"
#include "tools/launcher_writer/launcher_writer.h"

using namespace payload_test;
using ::testing::HasSubstr;

namespace {

using namespace pe_layout;

// The certificate table's entry in the optional header.
constexpr std::size_t kCertificateEntry = kOptDirectories + kDirectoryEntrySize * kCertificateDirectory;
constexpr std::uint32_t kPageSize = 0x1000;

// Picks the two kinds of resource that a stub has before it is filled. The payload rows and the
// digest table are left out, because a stub that holds them is refused.
bool IsStubResource(const TestResource& r) {
  return r.Type == ResourceId::FromNumber(kManifestType) || r.Type == ResourceId::FromNumber(kStringTableType);
}

// The COFF string table that a stripped launcher keeps after its sections
// for the long section names: its length, then the names.
const std::string kStringTable("\x13\0\0\0.gnu_debuglink\0", 19);

// A stub as the build makes it, in small: the launcher-like manifest and
// string table in one section, page-aligned in memory, the header fields
// that a linker sets, and the COFF string table at the end.
TestImage StubImage(std::vector<TestResource> resources = {}) {
  // An empty list stands for the usual stub resources, so a test can't get a stub without any
  // resources by passing one.
  if (resources.empty()) {
    for (TestResource& r : LauncherLikeResources())
      if (IsStubResource(r)) resources.push_back(std::move(r));
  }
  TestImage img = BuildTestImage(resources);
  const std::size_t opt = img.OptionalHeaderOffset;
  PutLe32(img.Bytes, opt + kOptSectionAlignment, kPageSize);
  PutLe32(img.Bytes, opt + kOptFileAlignment, 0x200);
  PutLe32(img.Bytes, opt + kOptHeadersSize, 0x200);
  // Offset 16 of a section header is the size of its data in the file. With a single section that
  // is also the total of initialized data.
  PutLe32(img.Bytes, opt + kOptInitializedData, Le32At(img.Bytes, img.SectionTableOffset + 16));
  // The end of the section in memory, rounded up to a whole page: an address of 0x1000 with a size
  // of 0x234 ends at 0x1234 and gives 0x2000.
  PutLe32(img.Bytes, opt + kOptImageSize,
          (img.ResourceRva + Le32At(img.Bytes, img.SectionTableOffset + 8) + kPageSize - 1) / kPageSize * kPageSize);
  // The COFF header follows the 4-byte signature, and its field at offset 8 points to the symbol
  // table. With a symbol count of zero the string table starts right there. The file's size is
  // taken before the table is appended, because at this point it is the table's offset.
  PutLe32(img.Bytes, img.PeOffset + 4 + 8, static_cast<std::uint32_t>(img.Bytes.size()));
  // 19 bytes: 4 for the length, which counts itself, then 14 characters and their closing zero.
  img.Bytes.insert(img.Bytes.end(), kStringTable.begin(), kStringTable.end());
  return img;
}

// The payload rows and the digest table as hzl make-launcher adds them.
struct Added {
  // Rows and Digests are kept beside Resources so that a test can compare what it reads back with
  // what went in.
  std::vector<std::vector<std::uint8_t>> Rows;
  // Filler and not real digests: the launcher writer stores the table as plain bytes and doesn't
  // check it against the rows. The command-line tests below cover a real table.
  std::vector<std::uint8_t> Digests = std::vector<std::uint8_t>(616, 0x5A);
  std::vector<NewResource> Resources;

  Added() {
    for (std::size_t i = 0; i < kPayloadRowCount; ++i) Rows.push_back(LauncherLikeContent(i));
    for (std::size_t i = 0; i < kPayloadRowCount; ++i)
      Resources.push_back({ResourceId::FromName("FILE"), ResourceId::FromName(StoredResourceName(PayloadManifest[i])),
                           kNeutralLanguage, Rows[i]});
    Resources.push_back({ResourceId::FromNumber(kDigestResourceType), ResourceId::FromName("DIGESTS"),
                         kNeutralLanguage, Digests});
  }
};

// std::span has no equality operator, so resource data is copied into a vector before it is
// compared.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

TEST(LauncherWriter, KeepsTheStubsResourcesAndAddsThePayloadInOrder) {
  const TestImage stub = StubImage();
  const Added added;
  const std::vector<std::uint8_t> made = MakeLauncherImage(stub.Bytes, added.Resources);

  const std::vector<ResourceEntry> before = ReadResources(stub.Bytes);
  const std::vector<ResourceEntry> after = ReadResources(made);
  // The tree is in the order that the loader's binary search needs: named
  // types first, each directory's names by their characters ("TEST10" before
  // "TEST2"), then numbers upwards.
  std::vector<std::string> order;
  // A number is written with a leading #, as in #10/DIGESTS, and a name as it is, as in
  // FILE/TEST1.
  for (const ResourceEntry& e : after) order.push_back(e.Type.ToString() + "/" + e.Name.ToString());
  std::vector<std::string> expected;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) files.push_back("FILE/TEST" + std::to_string(i + 1));
  // Sorted as text, which is the order by characters that the tree needs: TEST1, TEST10, TEST11
  // and so on, then TEST2.
  std::sort(files.begin(), files.end());
  expected = files;
  for (const ResourceEntry& e : before) expected.push_back(e.Type.ToString() + "/" + e.Name.ToString());
  expected.push_back("#10/DIGESTS");
  // Only the part after the FILE rows is sorted, because std::stoi would throw on a named type. It
  // reads the digits after the # and stops at the slash, so #24 counts as 24 and the digests of
  // type 10 go before the manifest; as text, #10 would also come before #6. The sort is stable, so
  // entries of one type keep the order they had in the stub.
  std::stable_sort(expected.begin() + static_cast<std::ptrdiff_t>(files.size()), expected.end(),
            [](const std::string& a, const std::string& b) {
              return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
            });
  EXPECT_EQ(order, expected);

  for (const ResourceEntry& e : before) {
    // The language is part of the key, so a copy that was stored under another language is not
    // found and fails here.
    const ResourceEntry* copy = FindResource(after, e.Type, e.Name, e.Language);
    ASSERT_NE(copy, nullptr) << e.Type.ToString() << "/" << e.Name.ToString();
    EXPECT_EQ(Bytes(copy->Data), Bytes(e.Data));
  }
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const ResourceEntry* row = FindResource(after, ResourceId::FromName("FILE"),
                                            ResourceId::FromName(StoredResourceName(PayloadManifest[i])), 0);
    ASSERT_NE(row, nullptr) << i;
    // The payload is compared row by row under its stored name, so two rows whose contents were
    // swapped would fail although the order above is right.
    EXPECT_EQ(Bytes(row->Data), added.Rows[i]) << i;
  }
  const ResourceEntry* digests =
      FindResource(after, ResourceId::FromNumber(kDigestResourceType), ResourceId::FromName("DIGESTS"), 0);
  ASSERT_NE(digests, nullptr);
  EXPECT_EQ(Bytes(digests->Data), added.Digests);
  // The same inputs, the same bytes.
  EXPECT_EQ(MakeLauncherImage(stub.Bytes, added.Resources), made);
}

TEST(LauncherWriter, SetsEveryHeaderFieldThatTheNewSectionChanges) {
  const TestImage stub = StubImage();
  const std::vector<std::uint8_t> made = MakeLauncherImage(stub.Bytes, Added().Resources);
  const std::size_t opt = stub.OptionalHeaderOffset;
  const std::size_t old_section = stub.SectionTableOffset;
  // A section header is 40 bytes, and the stub has one section, so the new header goes right
  // behind the first.
  const std::size_t new_section = old_section + 40;

  // Two bytes into the COFF header, which itself starts 4 bytes after PeOffset. This is the low
  // byte of the count.
  EXPECT_EQ(made[stub.PeOffset + 6], 2) << "number of sections";
  // The stub's own section and its bytes stay as they were.
  const std::size_t sections_end = stub.Bytes.size() - kStringTable.size();
  for (std::size_t at = 0; at < sections_end; ++at) {
    // Two ranges may differ: the PE headers up to the section table, whose fields are checked one
    // by one below, and the 40 bytes of the new section header.
    const bool header = at >= stub.PeOffset && at < old_section;
    const bool new_header = at >= new_section && at < new_section + 40;
    if (!header && !new_header) {
      ASSERT_EQ(made[at], stub.Bytes[at]) << "byte " << at;
    }
  }
  // Fields of a section header: 8 is the size in memory, 12 the address in memory, 16 the size in
  // the file, 20 the offset in the file and 36 the characteristics.
  const std::uint32_t va = Le32At(made, new_section + 12);
  const std::uint32_t virtual_size = Le32At(made, new_section + 8);
  const std::uint32_t raw_size = Le32At(made, new_section + 16);
  const std::uint32_t raw_offset = Le32At(made, new_section + 20);
  // The name field is 8 bytes, filled up with zeros. The length is given for the expected text
  // because a string made from the literal alone would end at the first zero.
  EXPECT_EQ(std::string(made.begin() + static_cast<std::ptrdiff_t>(new_section),
                        made.begin() + static_cast<std::ptrdiff_t>(new_section + 8)),
            std::string(".rsrc\0\0\0", 8));
  EXPECT_EQ(va % kPageSize, 0u);
  // The stub's image size is the first free page after its section, so the new section may start
  // there or later.
  EXPECT_GE(va, Le32At(stub.Bytes, opt + kOptImageSize)) << "the new section overlaps the stub's";
  // On the next page in the file, though the stub's sections keep 512-byte
  // file alignment: so the loader can map the payload instead of reading it.
  // What lies between is zeros.
  EXPECT_EQ(raw_offset, (sections_end + kPageSize - 1) / kPageSize * kPageSize);
  for (std::size_t at = sections_end; at < raw_offset; ++at) ASSERT_EQ(made[at], 0) << "byte " << at;
  // The size in the file is rounded up to the stub's file alignment, while the size in memory
  // stays exact, so it may be the smaller of the two.
  EXPECT_EQ(raw_size % 0x200, 0u);
  EXPECT_GE(raw_size, virtual_size);
  // The string table follows the new section, and the header says so.
  EXPECT_EQ(made.size(), std::size_t{raw_offset} + raw_size + kStringTable.size());
  // The pointer has to move along with the string table, or long section names would be looked up
  // inside the new section's data.
  EXPECT_EQ(Le32At(made, stub.PeOffset + 4 + 8), raw_offset + raw_size);
  EXPECT_EQ(std::string(made.end() - static_cast<std::ptrdiff_t>(kStringTable.size()), made.end()), kStringTable);
  EXPECT_EQ(Le32At(made, new_section + 36), Le32At(stub.Bytes, old_section + 36)) << "characteristics";
  EXPECT_EQ(Le32At(made, opt + kOptImageSize), (va + virtual_size + kPageSize - 1) / kPageSize * kPageSize);
  EXPECT_EQ(Le32At(made, opt + kOptInitializedData), Le32At(stub.Bytes, opt + kOptInitializedData) + raw_size);
  // Directory 2 is the resource directory. It now points to the new section, which holds the whole
  // tree including copies of the stub's resources. The old tree's bytes stay in the first section,
  // but no directory leads to them.
  const std::optional<DataDirectory> resources = ReadDataDirectory(made, 2);
  ASSERT_TRUE(resources);
  EXPECT_EQ(resources->Address, va);
  EXPECT_EQ(resources->Size, virtual_size);
  // The sum skips its own field, so computing it again over the finished file gives the stored
  // value. It has to be written after every other change to the bytes.
  EXPECT_EQ(Le32At(made, opt + kOptChecksum), PeChecksum(made, opt + kOptChecksum));
}

TEST(LauncherWriter, DropsTheCertificateTableOfASignedStub) {
  TestImage stub = StubImage();
  // On an 8-byte boundary after the string table, as a signing tool puts it.
  const std::uint32_t at = static_cast<std::uint32_t>((stub.Bytes.size() + 7) / 8 * 8);
  stub.Bytes.resize(at, 0);
  // One repeated byte value makes the table easy to search for in the result.
  stub.Bytes.resize(at + 0x40, 0xCE);
  // Unlike the other directories, this one holds an offset in the file and not an address in
  // memory, because the certificate table is not loaded with the image.
  PutLe32(stub.Bytes, stub.OptionalHeaderOffset + kCertificateEntry, at);
  PutLe32(stub.Bytes, stub.OptionalHeaderOffset + kCertificateEntry + 4, 0x40);
  const std::vector<std::uint8_t> made = MakeLauncherImage(stub.Bytes, Added().Resources);
  // Directory 4 is the certificate table. A signature covers the bytes of the file it was made
  // for, so it can't hold once the payload is added.
  const std::optional<DataDirectory> certificate = ReadDataDirectory(made, 4);
  ASSERT_TRUE(certificate);
  EXPECT_EQ(certificate->Address, 0u);
  EXPECT_EQ(certificate->Size, 0u);
  const std::vector<std::uint8_t> table(0x40, 0xCE);
  EXPECT_EQ(std::search(made.begin(), made.end(), table.begin(), table.end()), made.end());
  EXPECT_EQ(Le32At(made, stub.OptionalHeaderOffset + kOptChecksum),
            PeChecksum(made, stub.OptionalHeaderOffset + kOptChecksum));
  // The string table is the very end of the file again, so the alignment bytes that came before
  // the certificate are gone as well.
  EXPECT_EQ(std::string(made.end() - static_cast<std::ptrdiff_t>(kStringTable.size()), made.end()), kStringTable);
}

// The checksum as Windows computes it, on inputs small enough to follow by
// hand: 16-bit words with the carry folded back, the field skipped, plus the
// length.
TEST(LauncherWriter, ChecksumFoldsTheCarryAndSkipsItsOwnField) {
  // Words are little-endian, so AA BB counts as 0xBBAA. The ninth byte has no partner and counts
  // as 0x0001.
  const std::vector<std::uint8_t> words = {0xFF, 0xFF, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
  // 0xFFFF + 0x0002 = 0x10001 -> 0x0002; the field at 4 skipped; + 0x01
  // (the odd last byte) = 0x0003; + 9 bytes.
  EXPECT_EQ(PeChecksum(words, 4), 0x0003u + 9);
  // 0xBBAA + 0xDDCC = 0x19976 -> 0x9977; + 0x01; + 9 bytes.
  EXPECT_EQ(PeChecksum(words, 0), 0x9977u + 0x01 + 9);
}

TEST(LauncherWriter, RefusesAResourceThatIsThereAlready) {
  Added added;
  added.Resources.push_back(added.Resources.front());
  // The stub is good here and the list of additions is wrong, so the exception is
  // std::invalid_argument and not the StubError that bad stubs give.
  EXPECT_THROW(MakeLauncherImage(StubImage().Bytes, added.Resources), std::invalid_argument);
}

// Stubs that are damaged, foreign or already a launcher: each refused with a
// message that says what is wrong, before anything is made.
struct BadStub {
  const char* Name;
  // Gets a good stub and either changes a few bytes of it or replaces the whole image.
  std::function<void(TestImage&)> Damage;
  // Looked for as a part of the exception's text, so a row can leave out the parts that vary, such
  // as which FILE resource was found first.
  const char* Message;
};

void PrintTo(const BadStub& c, std::ostream* os) { *os << c.Name; }

// The usual stub resources that pass keep, followed by more. The additions are not filtered, which
// is how a digest table gets into a stub that has to be refused for it.
std::vector<TestResource> StubResourcesWith(const std::function<bool(const TestResource&)>& keep,
                                            std::vector<TestResource> more = {}) {
  std::vector<TestResource> out;
  for (TestResource& r : LauncherLikeResources())
    if (IsStubResource(r) && keep(r)) out.push_back(std::move(r));
  for (TestResource& r : more) out.push_back(std::move(r));
  return out;
}

// Most rows break one field of an otherwise good stub, so that the message can come only from the
// check for that field. Cutting 0x100 bytes removes the 19-byte string table and the end of the
// section's data. With the header size set to the end of the only section header, 40 more bytes
// don't fit. The damaged tree has the second half of its first entry overwritten: the high bit
// marks a subdirectory, and the rest, 0xFFFF0, is an offset past the data.
const BadStub kBadStubs[] = {
    {"NotAnExecutable", [](TestImage& i) { i.Bytes[0] = 'Z'; }, "not a Windows executable (no \"MZ\" header)"},
    {"SixtyFourBit", [](TestImage& i) { i = BuildTestImage(StubResourcesWith([](auto&) { return true; }), true); },
     "not a 32-bit x86 executable"},
    {"NoManifest",
     [](TestImage& i) {
       i = StubImage(StubResourcesWith([](const TestResource& r) { return r.Type.Number != kManifestType; }));
     },
     "has no manifest (resource type 24, ID 1): not a launcher stub"},
    {"NoStringTable",
     [](TestImage& i) {
       i = StubImage(StubResourcesWith([](const TestResource& r) { return r.Type.Number != kStringTableType; }));
     },
     "has no string table: not a launcher stub"},
    {"AlreadyALauncher", [](TestImage& i) { i = StubImage(LauncherLikeResources()); },
     "already holds a payload (FILE resource TEST"},
    {"AlreadyHoldsDigests",
     [](TestImage& i) {
       i = StubImage(StubResourcesWith([](auto&) { return true; },
                                       {{ResourceId::FromNumber(kDigestResourceType), ResourceId::FromName("DIGESTS"),
                                         0, std::vector<std::uint8_t>(616)}}));
     },
     "already holds a payload (#10 resource DIGESTS)"},
    {"NotStripped", [](TestImage& i) { PutLe32(i.Bytes, i.PeOffset + 4 + 12, 5); }, "carries COFF symbols"},
    {"Truncated", [](TestImage& i) { i.Bytes.resize(i.Bytes.size() - 0x100); }, "reaches past the end of"},
    {"CutAtTheEndOfItsData",
     [](TestImage& i) {
       // The section's data in the file is shorter than declared.
       PutLe32(i.Bytes, i.SectionTableOffset + 16, Le32At(i.Bytes, i.SectionTableOffset + 16) + 0x200);
     },
     "truncated: section 1's data"},
    {"StringTableCut", [](TestImage& i) { PutLe32(i.Bytes, i.Bytes.size() - kStringTable.size(), 100); },
     "truncated: its COFF string table"},
    {"StringTableInsideTheSections", [](TestImage& i) { PutLe32(i.Bytes, i.PeOffset + 4 + 8, 0x300); },
     "its COFF string table (offset 0x300) does not lie between its last section and the end of the file"},
    {"TrailingBytes", [](TestImage& i) { i.Bytes.resize(i.Bytes.size() + 10, 1); },
     "has 10 bytes after its last section that no header accounts for"},
    {"CertificateNotAtTheEnd",
     [](TestImage& i) {
       // The table would end at 0x108, well before the end of the file, so it can't be cut off as
       // a tail.
       PutLe32(i.Bytes, i.OptionalHeaderOffset + kCertificateEntry, 0x100);
       PutLe32(i.Bytes, i.OptionalHeaderOffset + kCertificateEntry + 4, 8);
     },
     "its certificate table (offset 0x100, 8 bytes) does not fill the end of the file"},
    {"NoRoomForASectionHeader",
     [](TestImage& i) { PutLe32(i.Bytes, i.OptionalHeaderOffset + kOptHeadersSize, i.SectionTableOffset + 40); },
     "has no room in its headers for one more section header"},
    {"DataAfterTheSectionTable", [](TestImage& i) { i.Bytes[i.SectionTableOffset + 40 + 3] = 0x77; },
     "has data where one more section header would go"},
    {"FileAlignmentNotAPowerOfTwo",
     [](TestImage& i) { PutLe32(i.Bytes, i.OptionalHeaderOffset + kOptFileAlignment, 0x300); },
     "alignment 0x300 are not powers of two"},
    {"ResourceTreeDamaged",
     [](TestImage& i) { PutLe32(i.Bytes, i.ResourceOffset + 16 + 4, 0x80000000u | 0xFFFF0u); },
     "damaged or not a Windows executable: resource directory at offset 0xFFFF0"},
};

class LauncherWriterRefuses : public ::testing::TestWithParam<BadStub> {};

TEST_P(LauncherWriterRefuses, TheStubWithAClearMessage) {
  TestImage stub = StubImage();
  GetParam().Damage(stub);
  // A try block and not EXPECT_THROW, because the text of the message is checked too. An exception
  // of another type is not caught here and fails the test.
  try {
    MakeLauncherImage(stub.Bytes, Added().Resources);
    FAIL() << "made a launcher from a bad stub";
  } catch (const StubError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().Message));
  }
  // CheckStub refuses the same stubs when called alone, without any payload, so a bad stub can be
  // turned down before the payload is built.
  EXPECT_THROW(CheckStub(stub.Bytes), StubError);
}

INSTANTIATE_TEST_SUITE_P(Stub, LauncherWriterRefuses, ::testing::ValuesIn(kBadStubs),
                         [](const auto& info) { return std::string(info.param.Name); });

// hzl make-launcher as a release engineer runs it.
class MakeLauncherCli : public ::testing::Test {
 protected:
  // Returns the full path, ready to be passed as an argument to hzl.
  std::string WriteFile(const std::string& name, std::span<const std::uint8_t> data) {
    const std::string path = scratch_ / name;
    WriteFileBytes(path, data);
    return path;
  }
  std::string WriteDescription() { return WriteLauncherLikeDescription(scratch_.path()); }

  // GoogleTest makes a new fixture object for each test, so the tests don't share this member.
  ScratchDir scratch_;
};

TEST_F(MakeLauncherCli, MakesALauncherThatVerifyCallsGoodAndTheSameBytesEveryTime) {
  const std::string stub = WriteFile("stub.exe", StubImage().Bytes);
  const std::string description = WriteDescription();
  const std::string out = scratch_ / "Setup.exe";
  const HzlRun made = RunHzl({"make-launcher", "--stub", stub, description, out});
  // Fatal, because everything below reads the file that this run was to write.
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.out, HasSubstr(out + ": "));
  const HzlRun verify = RunHzl({"verify", out});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_THAT(verify.out, HasSubstr(out + ": good: manifest, string table and 24 payload rows"));
  EXPECT_THAT(verify.out, HasSubstr("every row and Setup.exe match the digest table"));

  // One thread or many, the same bytes; and the payload build's own rows.
  const std::string again = scratch_ / "again.exe";
  // The first run leaves the number of threads to hzl and this one asks for a single thread. A
  // result that depended on which row was finished first would show up as a difference.
  ASSERT_EQ(RunHzl({"make-launcher", "-q", "-j", "1", "--stub", stub, description, again}).status, 0);
  EXPECT_EQ(ReadFileBytes(again), ReadFileBytes(out));
  // Builds the payload from the same description into a folder, with the rows under files and the
  // digest table in digests.bin. The launcher has to hold exactly these bytes.
  ASSERT_EQ(RunHzl({"build-payload", "-q", description, scratch_ / "built"}).status, 0);
  const std::vector<std::uint8_t> image = ReadFileBytes(out);
  const std::vector<ResourceEntry> resources = ReadResources(image);
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const std::string name(PayloadManifest[i].TargetName);
    const ResourceEntry* row = FindResource(resources, ResourceId::FromName("FILE"),
                                            ResourceId::FromName(StoredResourceName(PayloadManifest[i])));
    ASSERT_NE(row, nullptr) << name;
    // The folder uses the target name of a row, while the launcher uses its stored resource name.
    // Both come from the same manifest entry.
    EXPECT_EQ(Bytes(row->Data), ReadFileBytes(scratch_ / ("built/files/" + name))) << name;
  }
  const ResourceEntry* digests = FindResource(resources, ResourceId::FromNumber(kDigestResourceType),
                                              ResourceId::FromName("DIGESTS"));
  ASSERT_NE(digests, nullptr);
  EXPECT_EQ(Bytes(digests->Data), ReadFileBytes(scratch_ / "built/digests.bin"));
}

TEST_F(MakeLauncherCli, RefusesABadStubOrOutputBeforeWritingAnything) {
  const std::string description = WriteDescription();
  const std::string out = scratch_ / "Setup.exe";

  // With all the launcher-like resources, payload rows included, this image is already a launcher.
  std::vector<std::uint8_t> launcher = StubImage(LauncherLikeResources()).Bytes;
  const std::string made = WriteFile("made.exe", launcher);
  const HzlRun twice = RunHzl({"make-launcher", "--stub", made, description, out});
  // Status 1 is a refused stub, input or output. A wrong command line, such as a missing --stub,
  // gives 2, as the last test shows.
  EXPECT_EQ(twice.status, 1);
  EXPECT_THAT(twice.err, HasSubstr("hzl: make-launcher: " + made + ": already holds a payload"));

  const std::string stub = WriteFile("stub.exe", StubImage().Bytes);
  // The output names the stub itself, so writing it would destroy the input.
  const HzlRun over_stub = RunHzl({"make-launcher", "--stub", stub, description, stub});
  EXPECT_EQ(over_stub.status, 1);
  EXPECT_THAT(over_stub.err, HasSubstr("is the same file as"));
  // StubImage gives the same bytes on every call, so a fresh one serves as the expected content.
  EXPECT_EQ(ReadFileBytes(stub), StubImage().Bytes);

  const HzlRun missing = RunHzl({"make-launcher", "--stub", scratch_ / "absent.exe", description, out});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("absent.exe: No such file or directory"));
  // The first and the last run both name this output, so one check covers them: neither left a
  // file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Without --stub, hzl fills the stub it carries: the same bytes as with that
// stub's file given, and --version names it by the digest of that file. An
// hzl built without one asks for --stub.
TEST_F(MakeLauncherCli, WithoutStubFillsTheOneHzlCarries) {
  const std::string description = WriteDescription();
  const std::string out = scratch_ / "Setup.exe";
  // Set when the tests are built. It is empty if hzl was built without a stub, and the test then
  // follows the other branch.
  const std::string carried = VELMORA_HZL_STUB_PATH;
  if (carried.empty()) {
    const HzlRun r = RunHzl({"make-launcher", description, out});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--stub FILE is required"));
    EXPECT_THAT(RunHzl({"--version"}).out, HasSubstr("launcher stub: none built in"));
    // Leaves the test, but only after the checks for an hzl without a stub have run; if one of
    // them fails, the test still counts as failed.
    GTEST_SKIP() << "this hzl carries no stub";
  }
  const HzlRun made = RunHzl({"make-launcher", "-q", description, out});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string given = scratch_ / "given.exe";
  ASSERT_EQ(RunHzl({"make-launcher", "-q", "--stub", carried, description, given}).status, 0);
  // The carried stub and the file it was made from have to give identical launchers, so the copy
  // inside hzl is the whole file, unchanged.
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(given));
  EXPECT_EQ(RunHzl({"verify", out}).status, 0);

  const std::vector<std::uint8_t> stub = ReadFileBytes(carried);
  const HzlRun version = RunHzl({"--version"});
  EXPECT_EQ(version.status, 0);
  // Size and digest are computed here from the stub's file, so the version text has to describe
  // the bytes that hzl really carries.
  EXPECT_THAT(version.out, HasSubstr("launcher stub: " + Grouped(stub.size()) + " bytes, XXH128 " +
                                         DigestHex(ComputeDigest(stub))));
}

}  // namespace
