// The bill of materials of a launcher: the SHA-256 it gives every file (the
// FIPS 180-4 examples and the padding's edges), the serial number, the time,
// the stub's record, the JSON itself, and hzl make-launcher and hzl sbom as a
// release engineer runs them. The bills are checked against the official
// CycloneDX schema by tests/sbom (Python's jsonschema); here, what they say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/payload_manifest.h"
#include "lzh/encoder.h"
#include "tests/host/hzl_run_support.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"
#include "tools/bom/cyclonedx.h"
#include "tools/bom/sha256.h"
#include "tools/launcher_reader/launcher_image.h"
#include "tools/launcher_reader/pe_layout.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// The span points into the text and copies nothing, so the text must outlive its use; string
// literals and the parameter's message both do. The length comes from the view rather than from a
// terminating zero, so a text with zero bytes in it would be taken whole.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The digest of data given in one call, as the hex text in which a bill's "content" and "value"
// fields are searched for it.
std::string Sha256Text(std::span<const std::uint8_t> data) { return Sha256Hex(Sha256Of(data)); }

// Whether a bill holds `part`; a failure names the part, not the whole bill.
testing::AssertionResult Holds(const std::string& bill, const std::string& part) {
  // This is a plain text search, so a part has to match the writer's spacing and escaping exactly,
  // and it may be found at any place in the bill. Tests that care which property a value belongs
  // to must put the property's name into the part as well.
  if (bill.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the bill does not hold " << part;
}

// FIPS 180-4's examples (the NIST examples for SHA-256) and lengths around
// the padding's edges: 55 bytes leave room for the length in one block, 56
// need a second, 64 a whole block of padding.
struct DigestCase {
  // Becomes the test's suffix in the instantiation below, so it has to be unique and made of
  // letters, digits or underscores only.
  const char* name;
  std::string message;
  const char* sha256;
};

// GoogleTest finds this by argument lookup when it describes a parameter. With it, a failure shows
// the case's name and not a dump of the struct, whose message can be a million bytes long.
void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

// The padding is one byte and the eight bytes of the length: 55 + 1 + 8 = 64 just fills a block,
// and 119 + 1 + 8 = 128 fills two. 56 and 120 are one byte too long for that and run into a
// further block.
const DigestCase kDigests[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"TwoBlocks896Bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
     "rstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"OneMillionA", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"Bytes55", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"Bytes56", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"Bytes63", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"Bytes64", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"Bytes119", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"Bytes120", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
};

class Sha256Digests : public testing::TestWithParam<DigestCase> {};

// The digest must not depend on how the message is divided among the calls of Update. The whole
// message is hashed first, so a failure only in the pieces points to the buffering between calls.
TEST_P(Sha256Digests, WholeAndInPiecesOfEverySize) {
  const DigestCase& c = GetParam();
  EXPECT_EQ(Sha256Text(AsBytes(c.message)), c.sha256);
  // Pieces that end inside a block, on its end and across it.
  for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    // Each piece size starts with a fresh object, so no state is carried over from the digest
    // finished before.
    Sha256 sha;
    // substr cuts the last piece short: 119 bytes in pieces of 65 arrive as 65 and 54. For the
    // empty message the loop does not run at all, and Finish without any Update has to give the
    // digest of nothing.
    for (std::size_t at = 0; at < c.message.size(); at += piece)
      sha.Update(AsBytes(std::string_view(c.message).substr(at, piece)));
    EXPECT_EQ(Sha256Hex(sha.Finish()), c.sha256) << "in pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256Digests, testing::ValuesIn(kDigests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NameBasedUuid, IsTheRfcsVersion8Example) {
  // RFC 9562, B.2: SHA-256 over the DNS namespace and "www.example.com".
  constexpr UuidBytes kDnsNamespace = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // The third group begins with 8, the version, and the fourth with 9, whose top two bits 10 are
  // the variant. These bits replace those of the digest, so the text is not simply the first 16
  // bytes of the SHA-256.
  EXPECT_EQ(NameBasedUuid(kDnsNamespace, AsBytes("www.example.com")), "5c146b14-3c52-8afd-938a-375d0df1fbf6");
}

// 2000 is a leap year because 400 divides it, and 2100 is none, which makes 4107542399 the last
// second of its February. 1700000000 is 19675 whole days and 80000 seconds, hence 22:13:20. The
// last two calls lie one second outside the range at either end.
TEST(UtcTime, CountsLeapDaysAndStaysInFourDigitYears) {
  EXPECT_EQ(UtcTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(UtcTime(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(UtcTime(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(UtcTime(4107542399), "2100-02-28T23:59:59Z");
  EXPECT_EQ(UtcTime(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_THROW(UtcTime(-1), std::out_of_range);
  EXPECT_THROW(UtcTime(253402300800), std::out_of_range);
}

TEST(StubRecord, ReadsTheVersionAndEveryPart) {
  // Fields are separated by tabs: name, version, license, package URL and description after the
  // word "part". The text also mixes in a comment, a line ending in CR LF and an empty line, none
  // of which may count as an entry or stop the reading.
  const StubRecord record = ParseStubRecord(
      "# recorded by the build\r\n"
      "stub\t1.0\n"
      "\n"
      "part\tlibstdc++\t12.2.0\tGPL-3.0-or-later WITH GCC-exception-3.1\tpkg:deb/debian/x@1\tthe C++ library\n"
      "part\txxHash\t0.8.1\tBSD-2-Clause\t\tXXH3\n",
      "stub.components");
  EXPECT_EQ(record.Version, "1.0");
  ASSERT_EQ(record.Parts.size(), 2u);
  EXPECT_EQ(record.Parts[0].License, "GPL-3.0-or-later WITH GCC-exception-3.1");
  EXPECT_EQ(record.Parts[0].Purl, "pkg:deb/debian/x@1");
  EXPECT_EQ(record.Parts[1].Name, "xxHash");
  // An empty package URL is allowed, but its tab must stay: two tabs in a row keep XXH3 in the
  // description's place.
  EXPECT_EQ(record.Parts[1].Purl, "");
  EXPECT_EQ(record.Parts[1].Description, "XXH3");
}

TEST(StubRecord, RefusesWhatItCannotReadNamingTheLine) {
  // In order: a stub without a version, a second stub line, a part with too few fields, a part
  // with an empty name, one with an empty license, and an unknown first word.
  for (const char* text : {"stub\n", "stub\t1.0\nstub\t2.0\n", "part\tx\t1\tMIT\n", "part\t\t1\tMIT\t\tx\n",
                           "part\tx\t1\t\t\tx\n", "thing\tx\n"}) {
    try {
      ParseStubRecord(std::string("# first\n") + text, "stub.components");
      ADD_FAILURE() << "taken: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("stub.components:")) << text;
    }
  }
}

// A bill with everything known except the time, from which the tests below change single facts.
// The digests are one repeated letter for each role (a launcher, b stub, c packed row, d source),
// so a digest found in the text shows where it came from.
LauncherBom SmallBom() {
  LauncherBom bom;
  bom.Name = "Setup_Velmora2024_Win64.exe";
  bom.Size = 1234;
  bom.Sha256 = std::string(64, 'a');
  bom.ToolVersion = "1.0";
  bom.Stub.Known = true;
  bom.Stub.Version = "1.0";
  bom.Stub.Sha256 = std::string(64, 'b');
  bom.Stub.Parts = {{"xxHash", "0.8.1", "BSD-2-Clause", "", "XXH3"}};
  bom.Stub.PartsRecorded = true;
  // One row for each payload row, so the tests can change rows by index.
  for (std::size_t row = 0; row < kPayloadRowCount; ++row)
    bom.Rows.push_back({row, 10, std::string(64, 'c'), "file" + std::to_string(row), 20, std::string(64, 'd')});
  return bom;
}

TEST(CycloneDxJson, TheSameFactsGiveTheSameTextAndOthersAnotherSerial) {
  const std::string text = CycloneDxJson(SmallBom());
  EXPECT_EQ(CycloneDxJson(SmallBom()), text);
  EXPECT_TRUE(Holds(text, "\"specVersion\": \"1.7\""));
  EXPECT_TRUE(Holds(text, "\"$schema\": \"http://cyclonedx.org/schema/bom-1.7.schema.json\""));
  // SmallBom sets no time, and the writer must leave the field out instead of asking the clock;
  // otherwise two runs would give different texts.
  EXPECT_FALSE(Holds(text, "timestamp"));
  const std::size_t serial = text.find("urn:uuid:");
  ASSERT_NE(serial, std::string::npos);
  // 9 is the length of "urn:uuid:", and 14 skips the UUID's first two groups with their hyphens (8
  // + 1 + 4 + 1), which leads to the version digit.
  EXPECT_EQ(text[serial + 9 + 14], '8') << "not a version 8 UUID";

  LauncherBom other = SmallBom();
  other.Rows[5].SourceSha256 = std::string(64, 'e');
  const std::string other_text = CycloneDxJson(other);
  // 45 characters are "urn:uuid:" and the 36 of the UUID. The position found in the first text
  // fits the second too, because the new digest is as long as the one it replaces.
  EXPECT_NE(other_text.substr(serial, 45), text.substr(serial, 45));

  LauncherBom timed = SmallBom();
  timed.Time = 1700000000;
  EXPECT_TRUE(Holds(CycloneDxJson(timed), "\"timestamp\": \"2023-11-14T22:13:20Z\""));
}

TEST(CycloneDxJson, NamesAreEscapedAndAlwaysUtf8) {
  LauncherBom bom = SmallBom();
  // After the characters that JSON must escape come a valid two-byte sequence, a byte that UTF-8
  // never uses, and the first two bytes of a three-byte sequence that is cut off. The pieces are
  // joined with + because a hex escape would otherwise swallow the "e" of "end".
  bom.Rows[0].SourceName = std::string("a \"quoted\"\\name\ttab\x01") + "\xC3\xBC" + "\xFF" + "\xE2\x82" + "end";
  const std::string text = CycloneDxJson(bom);
  // The valid sequence passes unchanged. The three bytes that form no character become one U+FFFD
  // each (EF BF BD), so the cut-off sequence gives two of them and not one. The literal is split
  // before "end" for the same reason as above.
  EXPECT_TRUE(Holds(text, R"("a \"quoted\"\\name\ttab\u0001)" "\xC3\xBC" "\xEF\xBF\xBD" "\xEF\xBF\xBD"
                          "\xEF\xBF\xBD" "end\""));
}

TEST(CycloneDxJson, SaysWhatIsNotKnown) {
  LauncherBom bom = SmallBom();
  for (BomRow& row : bom.Rows) row.SourceName.reset();
  // Clears the version, digest and parts along with Known, as for a launcher whose stub was not
  // recognised. The bill then has to say so in words, and the digest of b's must not turn up.
  bom.Stub = {};
  const std::string text = CycloneDxJson(bom);
  EXPECT_FALSE(Holds(text, "velmora:source:name"));
  EXPECT_TRUE(Holds(text, "the name of the file it was packed from is not recorded in the launcher"));
  EXPECT_TRUE(Holds(text, "the name of the file it came from is not recorded in the launcher"));
  EXPECT_TRUE(Holds(text, "from a launcher stub that this hzl does not know"));
  EXPECT_FALSE(Holds(text, std::string(64, 'b')));
}

// hzl make-launcher and hzl sbom on a small payload and the stub that hzl
// carries.
class BomCli : public testing::Test {
 protected:
  // Writes one source for each payload row and a description that maps the row's target name to
  // it, as in "name = src/1-name.orig". The tests rebuild these paths from the row number and
  // name, so the pattern must stay the same in both places.
  void SetUp() override {
    // Skipping in SetUp also keeps the test's body from running, so the tests below can read the
    // stub's file without checking for it again.
    if (std::string(VELMORA_HZL_STUB_PATH).empty()) GTEST_SKIP() << "this hzl carries no stub";
    fs::create_directories(scratch_.path() / "src");
    std::string text;
    for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
      const std::string name(PayloadManifest[i].TargetName);
      // Sources under other names than the rows', as a product's files are.
      const std::string source = "src/" + std::to_string(i + 1) + "-" + name + ".orig";
      WriteFileBytes(scratch_ / source, payload_test::LauncherLikeContent(i));
      text += name + " = " + source + "\n";
    }
    // The stream is a temporary: it is flushed and closed at the end of this statement, before hzl
    // reads the description.
    std::ofstream(description_) << text;
  }
  // The environment belongs to the whole test process. A value left behind would put a timestamp
  // into the bills of tests that run later.
  void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }

  // Returns the path even if hzl failed, because ASSERT cannot be used in a function that returns
  // a value; the failure is recorded and the test goes on. Missing directories are created first,
  // so a name such as "a/Setup.exe" works.
  std::string MakeLauncher(const std::string& name) {
    const std::string out = scratch_ / name;
    fs::create_directories(fs::path(out).parent_path());
    const HzlRun r = RunHzl({"make-launcher", "-q", description_, out});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }

  ScratchDir scratch_;
  // Must be declared after scratch_, since members are initialised in order of declaration and
  // this one uses it.
  const std::string description_ = scratch_ / "payload.txt";
};

TEST_F(BomCli, MakeLauncherWritesTheBillBesideTheLauncherWithItsDigests) {
  const HzlRun r = RunHzl({"make-launcher", description_, scratch_ / "Setup_Velmora2024_Win64.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bill_path = scratch_ / "Setup_Velmora2024_Win64.cdx.json";
  EXPECT_THAT(r.out, HasSubstr(bill_path + ": its bill of materials (CycloneDX 1.7)"));
  const std::string bill = ReadFileText(bill_path);
  const Bytes launcher = ReadFileBytes(scratch_ / "Setup_Velmora2024_Win64.exe");
  EXPECT_TRUE(Holds(bill, "\"name\": \"Setup_Velmora2024_Win64.exe\""));
  EXPECT_TRUE(Holds(bill, "\"content\": \"" + Sha256Text(launcher) + "\""));
  EXPECT_TRUE(Holds(bill, "\"content\": \"" + Sha256Text(ReadFileBytes(VELMORA_HZL_STUB_PATH)) + "\""));
  // The packed bytes are taken from the finished launcher with the reader, so the bill is compared
  // with what the file really carries and not with what the packer meant to write.
  const LauncherImage image = ReadLauncher(scratch_ / "Setup_Velmora2024_Win64.exe");
  for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
    const std::string source = std::to_string(row + 1) + "-" + std::string(PayloadManifest[row].TargetName) + ".orig";
    SCOPED_TRACE(source);
    EXPECT_TRUE(Holds(bill, "\"content\": \"" + Sha256Text(image.Rows[row]->Data) + "\""));
    // The bill gives the source's file name alone, without the "src/" that stands before it in the
    // description.
    EXPECT_TRUE(Holds(bill, "\"value\": \"" + source + "\""));
    EXPECT_TRUE(Holds(bill, "\"value\": \"" + Sha256Text(ReadFileBytes(scratch_ / ("src/" + source))) + "\""));
  }
  // A name without ".exe" gets the bill's ending added.
  MakeLauncher("launcher");
  EXPECT_TRUE(fs::exists(scratch_ / "launcher.cdx.json"));
  // The ending is recognised in capitals too: the bill is UPPER.cdx.json, not UPPER.EXE.cdx.json.
  MakeLauncher("UPPER.EXE");
  EXPECT_TRUE(fs::exists(scratch_ / "UPPER.cdx.json"));
}

TEST_F(BomCli, TheSameInputsGiveTheSameBillAndSbomWritesItAgain) {
  // The same file name in two directories: the bill holds the name but nothing of the path, so
  // both bills must be equal to the byte.
  const std::string first = MakeLauncher("a/Setup.exe");
  const std::string second = MakeLauncher("b/Setup.exe");
  const std::string bill = ReadFileText(scratch_ / "a/Setup.cdx.json");
  EXPECT_EQ(ReadFileText(scratch_ / "b/Setup.cdx.json"), bill);

  // From the launcher and its description: the same bill.
  const HzlRun again = RunHzl({"sbom", "--description", description_, first});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, bill);
  EXPECT_THAT(again.err, IsEmpty());

  // From the launcher alone: the same digests, no source names, and a
  // serial number of its own.
  const HzlRun alone = RunHzl({"sbom", "-q", first, scratch_ / "alone.cdx.json"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::string text = ReadFileText(scratch_ / "alone.cdx.json");
  EXPECT_FALSE(Holds(text, "velmora:source:name"));
  EXPECT_TRUE(Holds(text, "is not recorded in the launcher"));
  const std::size_t serial = bill.find("urn:uuid:");
  // Leaving out the source names changes the facts, and with them the serial number that is
  // derived from them.
  EXPECT_NE(text.substr(serial, 45), bill.substr(serial, 45));
  const LauncherImage image = ReadLauncher(first);
  for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
    const Bytes content = payload_test::LauncherLikeContent(row);
    // The digests of the unpacked files need no description: sbom can get them by unpacking the
    // rows that the launcher carries.
    EXPECT_TRUE(Holds(text, "\"value\": \"" + Sha256Text(content) + "\"")) << row;
    // The line break and indentation are part of the text searched for, which ties the size to
    // this property. A bare number could match elsewhere in the bill.
    EXPECT_TRUE(Holds(text, "\"name\": \"velmora:source:size\",\n          \"value\": \"" +
                                std::to_string(content.size()) + "\""))
        << row;
  }
}

TEST_F(BomCli, TheTimeIsSourceDateEpochsOrNone) {
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  MakeLauncher("Setup.exe");
  EXPECT_TRUE(Holds(ReadFileText(scratch_ / "Setup.cdx.json"), "\"timestamp\": \"2023-11-14T22:13:20Z\""));
  // A word, a negative number, an exponent and a number too large for 64 bits. None may be read in
  // part, such as "1e9" as 1, or quietly replaced by no time at all.
  for (const char* bad : {"yesterday", "-5", "1e9", "99999999999999999999"}) {
    setenv("SOURCE_DATE_EPOCH", bad, 1);
    const HzlRun r = RunHzl({"make-launcher", "-q", description_, scratch_ / "bad.exe"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_THAT(r.err, HasSubstr(std::string("SOURCE_DATE_EPOCH=") + bad + ": not a number of seconds"));
    // A bad time stops the whole run: neither a launcher without its bill nor a bill alone may be
    // left behind.
    EXPECT_FALSE(fs::exists(scratch_ / "bad.exe"));
    EXPECT_FALSE(fs::exists(scratch_ / "bad.cdx.json"));
  }
}

// What a signature adds (the padding and the certificate table at the end,
// its directory entry, the checksum) does not hide which stub the launcher
// was made from.
TEST_F(BomCli, SbomKnowsTheStubOfASignedLauncherAndSaysWhenItDoesNot) {
  using namespace pe_layout;
  const std::string made = MakeLauncher("Setup.exe");
  Bytes signed_image = ReadFileBytes(made);
  // The optional header follows the four bytes of the PE signature and the COFF header. Its place
  // depends on the offset stored in the file, so it is worked out here and not assumed.
  const std::size_t optional = payload_test::Le32At(signed_image, kPeOffsetField) + 4 + kCoffHeaderSize;
  const std::size_t entry = optional + kOptDirectories + kCertificateDirectory * kDirectoryEntrySize;
  // Signing pads the file with zeros to a multiple of 8 bytes first.
  signed_image.resize((signed_image.size() + 7) / 8 * 8);
  // Taken after the padding and before the table is appended, so it is the table's own offset.
  // Unlike the other directory entries, the certificate's holds a file offset and not an address
  // in the loaded image.
  const std::uint32_t table_at = static_cast<std::uint32_t>(signed_image.size());
  payload_test::PutLe32(signed_image, entry, table_at);
  // The entry's second half is the table's size, the same 16 that the table's header gives as its
  // length and that is appended below.
  payload_test::PutLe32(signed_image, entry + 4, 16);
  payload_test::PutLe32(signed_image, optional + kOptChecksum, 0x1234);
  // A WIN_CERTIFICATE header with an empty PKCS #7 blob.
  const Bytes table = {16, 0, 0, 0, 0, 2, 2, 0, 0x30, 0, 0, 0, 0, 0, 0, 0};
  signed_image.insert(signed_image.end(), table.begin(), table.end());
  WriteFileBytes(scratch_ / "signed.exe", signed_image);
  const std::string stub_digest = Sha256Text(ReadFileBytes(VELMORA_HZL_STUB_PATH));

  const HzlRun known = RunHzl({"sbom", scratch_ / "signed.exe"});
  ASSERT_EQ(known.status, 0) << known.err;
  EXPECT_TRUE(Holds(known.out, "\"content\": \"" + stub_digest + "\""));
  // The launcher's digest covers the file as it is now, signature included; only the comparison
  // with the stub looks past what signing changed.
  EXPECT_TRUE(Holds(known.out, "\"content\": \"" + Sha256Text(signed_image) + "\""));
  EXPECT_TRUE(Holds(known.out, "\"name\": \"libstdc++\""));
  EXPECT_THAT(known.err, IsEmpty());

  // Made from another stub (a byte of its padding changed): named, but not
  // known; with that stub given, known again, without the record it lacks.
  Bytes other_stub = ReadFileBytes(VELMORA_HZL_STUB_PATH);
  // Flipping one bit is sure to change the digest while the size and the headers' fields stay as
  // they were, so the launcher can still be made from it.
  other_stub[0x80 - 1] ^= 0x01;
  WriteFileBytes(scratch_ / "other-stub.exe", other_stub);
  const HzlRun other_made = RunHzl({"make-launcher", "-q", "--stub", scratch_ / "other-stub.exe", description_,
                                    scratch_ / "other.exe"});
  ASSERT_EQ(other_made.status, 0) << other_made.err;
  EXPECT_TRUE(Holds(ReadFileText(scratch_ / "other.cdx.json"), "not recorded by its build"));
  const HzlRun unknown = RunHzl({"sbom", scratch_ / "other.exe"});
  // An unknown stub is no error: the bill is still written and the status is 0, with a notice on
  // standard error for the person who runs it.
  ASSERT_EQ(unknown.status, 0) << unknown.err;
  EXPECT_TRUE(Holds(unknown.out, "from a launcher stub that this hzl does not know"));
  EXPECT_FALSE(Holds(unknown.out, stub_digest));
  EXPECT_THAT(unknown.err, HasSubstr("hzl: sbom: " + scratch_ / "other.exe" + ": not made from"));
  const HzlRun given = RunHzl({"sbom", "--stub", scratch_ / "other-stub.exe", scratch_ / "other.exe"});
  ASSERT_EQ(given.status, 0) << given.err;
  // The stub given supplies the digest, but the parts stay unrecorded, since hzl's record belongs
  // to the stub it carries.
  EXPECT_TRUE(Holds(given.out, "\"content\": \"" + Sha256Text(other_stub) + "\""));
  EXPECT_TRUE(Holds(given.out, "not recorded by its build"));
  EXPECT_THAT(given.err, IsEmpty());
}

TEST_F(BomCli, SbomRefusesWhatItCannotVouchFor) {
  const std::string made = MakeLauncher("Setup.exe");
  // A description whose file for row 5 is not the one the launcher carries.
  const std::string changed = std::string(scratch_ / "src/5-") + std::string(PayloadManifest[4].TargetName) + ".orig";
  Bytes content = ReadFileBytes(changed);
  // Only the content changes and the length stays, so comparing sizes would not notice it.
  content.back() ^= 0x01;
  WriteFileBytes(changed, content);
  const HzlRun wrong = RunHzl({"sbom", "--description", description_, made, scratch_ / "wrong.cdx.json"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("row 5 (" + std::string(PayloadManifest[4].TargetName) + ", TEST5): " + changed +
                                   " is not the file that the launcher carries packed"));
  // The output path was given, so the missing file shows that a refused bill leaves nothing behind
  // that could be mistaken for a good one.
  EXPECT_FALSE(fs::exists(scratch_ / "wrong.cdx.json"));

  // A launcher whose row does not match its digest table.
  std::vector<payload_test::TestResource> resources = payload_test::LauncherLikeResources();
  for (payload_test::TestResource& r : resources)
    if (r.Name == ResourceId::FromName("TEST13")) r.Data[0] ^= 0x01;
  WriteFileBytes(scratch_ / "damaged.exe", payload_test::BuildTestImage(resources).Bytes);
  const HzlRun damaged = RunHzl({"sbom", scratch_ / "damaged.exe", scratch_ / "damaged.cdx.json"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_THAT(damaged.err, HasSubstr("row 13 (Readme.txt, TEST13)"));
  EXPECT_THAT(damaged.err, HasSubstr("no bill of materials was written"));
  EXPECT_FALSE(fs::exists(scratch_ / "damaged.cdx.json"));
}

}  // namespace
