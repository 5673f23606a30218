// What hzl verify checks in a built launcher: the manifest byte for byte, the
// failure report's strings, and the 24 payload rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/payload_digests.h"
#include "lzh/encoder.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"
#include "tools/launcher_reader/launcher_image.h"
#include "tools/launcher_reader/manifest_check.h"

using namespace payload_test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Changes only the first occurrence. A missing text throws, because otherwise a case would
// silently test the unaltered manifest after the original had been reworded.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no '" + from + "'");
  return text.replace(at, from.size(), to);
}

// The baseline for the cases below: they alter this same text, so their reports mean something
// only while the unaltered one yields no problem.
TEST(CheckManifest, TheManifestThatTheLauncherLinksPasses) {
  // Read from the source tree: this also checks what the build embedded.
  EXPECT_THAT(CheckManifest(GoodManifest()), IsEmpty());
}

// Any difference from resources/launcher.manifest, down to a line break, is a
// problem that says where the bytes first differ. (What the manifest means is
// checked on the built launcher by tests/windows/check_launcher.py.)
struct ManifestCase {
  const char* label;
  // Gets its own copy of the good manifest and returns the altered one, so cases cannot affect
  // each other.
  std::function<std::string(std::string)> change;
  // Part of the expected report: the position, the excerpt of the bytes found there, or both. Line
  // breaks and bytes outside ASCII appear escaped in it, which is why the backslashes are doubled.
  const char* problem;
};

void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.label; }

class ManifestDifference : public ::testing::TestWithParam<ManifestCase> {};

// ElementsAre with one matcher demands exactly one problem. A shift by a single byte makes nearly
// all later bytes differ, yet only the first difference may be reported.
TEST_P(ManifestDifference, IsReportedWhereTheBytesDiffer) {
  const ManifestCase& c = GetParam();
  EXPECT_THAT(CheckManifest(c.change(GoodManifest())),
              ElementsAre(AllOf(HasSubstr("manifest: differs from resources/launcher.manifest at byte "),
                                HasSubstr(c.problem))));
}

// Bytes count from 0, lines and columns from 1. In LineBreaksOfWindows the first line has 55
// characters at bytes 0 to 54, so the inserted carriage return is byte 55, column 56. CutShort
// drops the closing tag of 11 characters and its line break, 12 bytes in all. TrailingBytes passes
// an explicit length, because a string built from the literal alone would end at its first zero
// byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestDifference,
    ::testing::Values(
        ManifestCase{"AsInvoker", [](std::string m) { return Replace(m, "requireAdministrator", "asInvoker"); },
                     "it has \"asInvoker\" uiAccess=\"false\"/>\\n      </re\" where the launcher's has "
                     "\"requireAdministrator\" uiAccess"},
        ManifestCase{"ByteOrderMark", [](std::string m) { return "\xEF\xBB\xBF" + m; }, "at byte 0 (line 1, column 1): it has \"\\xef\\xbb\\xbf<?xml"},
        ManifestCase{"LineBreaksOfWindows",
                     [](std::string m) { return Replace(m, "?>\n", "?>\r\n"); },
                     "at byte 55 (line 1, column 56): it has \"\\r\\n<assembly"},
        ManifestCase{"PrefixedNamespace",
                     [](std::string m) { return Replace(m, "<trustInfo xmlns=", "<asmv3:trustInfo xmlns:asmv3="); },
                     "(line 5, column 4): it has \"asmv3:trustInfo"},
        ManifestCase{"CutShort", [](std::string m) { return m.substr(0, m.size() - 12); },
                     "it ends there, 12 bytes early, before \"</assembly>\\n\""},
        ManifestCase{"TrailingBytes", [](std::string m) { return m + std::string("\0\0", 2); },
                     "it goes on with 2 more bytes, \"\\x00\\x00\""},
        ManifestCase{"Empty", [](std::string) { return std::string(); }, "at byte 0 (line 1, column 1): it ends there"}),
    [](const auto& info) { return std::string(info.param.label); });

// Builds a real image and reads its resources back, so the checks run on what the reader finds and
// not on the test's own list. Bytes has to be filled first, as ReadResources works on it.
LauncherImage ImageOf(const std::vector<TestResource>& resources) {
  LauncherImage image;
  image.Bytes = BuildTestImage(resources).Bytes;
  image.Resources = ReadResources(image.Bytes);
  return image;
}

// The problems of a launcher-like image changed by `change`, with its digest
// table recording the rows as they then are, as if the build had made them.
std::vector<std::string> Problems(const std::function<void(std::vector<TestResource>&)>& change) {
  std::vector<TestResource> r = LauncherLikeResources();
  change(r);
  // Must come after the change. With digests recorded earlier, each altered row would also count
  // as damaged, and the cases that expect a single problem would get a different report.
  RecordDigests(r);
  return CheckLauncher(ImageOf(r), true);
}

// The same, changed after the build had recorded the digests.
std::vector<std::string> ProblemsAfterTheBuild(const std::function<void(std::vector<TestResource>&)>& change) {
  // The digest table here is the one that LauncherLikeResources brings along, which matches its
  // rows. It is not renewed after the change, so an altered row no longer agrees with it.
  std::vector<TestResource> r = LauncherLikeResources();
  change(r);
  return CheckLauncher(ImageOf(r), true);
}

// Returns the first match whatever its language, as a reference into the vector. Adding or erasing
// resources can make that reference invalid, so use it before such a call. A mistyped name throws
// instead of leaving the case without effect.
TestResource& Row(std::vector<TestResource>& r, const std::string& name) {
  for (TestResource& x : r)
    if (x.Type == ResourceId::FromName("FILE") && x.Name == ResourceId::FromName(name)) return x;
  throw std::logic_error("no row " + name);
}

// Removes the resource in every language it is stored in. If nothing matches, nothing changes, and
// the case then fails because the expected problem is absent.
void Erase(std::vector<TestResource>& r, const ResourceId& type, const ResourceId& name) {
  std::erase_if(r, [&](const TestResource& x) { return x.Type == type && x.Name == name; });
}

TEST(CheckLauncher, TheLauncherLikeImageIsGood) {
  std::vector<std::size_t> decoded;
  // The callback is told the row number of each row that gets decoded. 19 of the 24 rows are
  // containers, so the 5 plain rows must not reach it.
  EXPECT_THAT(CheckLauncher(ImageOf(LauncherLikeResources()), true, [&](std::size_t row) { decoded.push_back(row); }),
              IsEmpty());
  EXPECT_EQ(decoded.size(), 19u);  // the container rows
}

struct LauncherCase {
  const char* label;
  std::function<void(std::vector<TestResource>&)> change;
  // An empty list states that the change is acceptable and must be reported as no problem at all.
  std::vector<std::string> problems;  // substrings, one per problem, in order
};

class LauncherDifference : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherDifference, IsReportedWithTheReason) {
  const std::vector<std::string> got = Problems(GetParam().change);
  // Stops the test when the counts differ, since the loop indexes both lists with the same i. It
  // also catches a follow-up problem that the case does not expect.
  ASSERT_EQ(got.size(), GetParam().problems.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], HasSubstr(GetParam().problems[i]));
}

// The number of the manifest resource type, RT_MANIFEST on Windows. Standing at namespace scope,
// it can be used by the case lambdas without a capture.
const ResourceId kManifest = ResourceId::FromNumber(24);
const ResourceId kStrings = ResourceId::FromNumber(6);

// The cases rely on the order of LauncherLikeResources: r[0] is the manifest and r[1] the string
// table block. Windows stores strings in blocks of 16, and 65438 and 65439 are the last two of one
// block, 65424 to 65439. That is why one wrong language gives two problems in StringsInGerman.
// PlainRowsAreNotLookedInto expects none, because the digest was renewed and a plain row has no
// format to check.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherDifference,
    ::testing::Values(
        LauncherCase{"NoManifest", [](auto& r) { Erase(r, kManifest, ResourceId::FromNumber(1)); },
                     {"manifest: the launcher has none (type 24, ID 1, language 1031)"}},
        LauncherCase{"ManifestNeutral", [](auto& r) { r[0].Language = 0; },
                     {"manifest: its language is 0, must be 1031"}},
        LauncherCase{"ManifestId2", [](auto& r) { r[0].Name = ResourceId::FromNumber(2); },
                     {"manifest: its ID is #2, must be 1"}},
        LauncherCase{"TwoManifests",
                     [](auto& r) { r.push_back({kManifest, ResourceId::FromNumber(2), 1031, r[0].Data}); },
                     {"has 2 manifests; it must have exactly one"}},
        LauncherCase{"ManifestContent",
                     [](auto& r) {
                       // Goes through a string because Replace works on text, while the resource
                       // holds bytes.
                       const std::string m = Replace(GoodManifest(), "requireAdministrator", "asInvoker");
                       r[0].Data.assign(m.begin(), m.end());
                     },
                     {"it has \"asInvoker\""}},
        LauncherCase{"ReportTitle",
                     [](auto& r) { r[1] = StringTableBlock(65438, {"Exception %s im Modul %s bei %p.\n%s%s", "Fehler"}, 0); },
                     {"string table: entry 65439 is \"Fehler\", must be \"Anwendungsfehler\""}},
        LauncherCase{"ReportFormat",
                     [](auto& r) { r[1] = StringTableBlock(65438, {"Exception %s", "Anwendungsfehler"}, 0); },
                     {"entry 65438 is \"Exception %s\", must be \"Exception %s im Modul %s bei %p.\\n%s%s\""}},
        LauncherCase{"StringsInGerman", [](auto& r) { r[1].Language = 1031; },
                     {"entry 65438 is missing (language neutral)", "entry 65439 is missing"}},
        LauncherCase{"RowMissing", [](auto& r) { Erase(r, ResourceId::FromName("FILE"), ResourceId::FromName("TEST7")); },
                     {"row 7 (imgcore64.dl_, TEST7): missing: the launcher has no resource FILE/TEST7"}},
        LauncherCase{"RowInGerman", [](auto& r) { Row(r, "TEST15").Language = 1031; },
                     {"row 15 (regdata.dat, TEST15): language 1031, must be neutral (0)"}},
        LauncherCase{"RowTwice",
                     [](auto& r) { r.push_back(NamedResource("FILE", "TEST9", 1033, Row(r, "TEST9").Data)); },
                     {"row 9 (imgscan64.dl_, TEST9): stored in 2 languages"}},
        LauncherCase{"ExtraRow", [](auto& r) { r.push_back(NamedResource("FILE", "TEST25", 0, {})); },
                     {"resource FILE/TEST25 is not one of the 24 payload rows"}},
        LauncherCase{"InstallerNotPacked",
                     [](auto& r) { Row(r, "TEST23").Data = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0}; },
                     {"row 23 (Setup.ex_, TEST23): not a container: it does not start with the \"!HZL\" signature"}},
        LauncherCase{"InstallerShort", [](auto& r) { Row(r, "TEST23").Data.resize(5); },
                     {"row 23 (Setup.ex_, TEST23): not a container: 5 bytes, shorter than the 8-byte header"}},
        LauncherCase{"CutStream", [](auto& r) { Row(r, "TEST11").Data = ReadFixture("gpl3-cut.hzl"); },
                     {"row 11 (velmora.cHel_, TEST11): the stream is cut short: it ends after 17310 of the 35149 bytes it declares (17839 bytes missing)"}},
        LauncherCase{"PlainRowsAreNotLookedInto", [](auto& r) { Row(r, "TEST24").Data = {0, 1, 2}; }, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Uses the same case type as LauncherDifference but needs a suite of its own, because here the
// digest table must keep the state it had before the change.
class DigestDifference : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(DigestDifference, IsReportedWithTheReason) {
  const std::vector<std::string> got = ProblemsAfterTheBuild(GetParam().change);
  ASSERT_EQ(got.size(), GetParam().problems.size()) << ::testing::PrintToString(got);
  // The expected texts are fragments, and some stop right after an opening parenthesis, so the
  // digests or sizes that follow need not be spelled out in the cases.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], HasSubstr(GetParam().problems[i]));
}

// The type number of RCDATA, under which the messages name the table as RCDATA/DIGESTS.
const ResourceId kDigestType = ResourceId::FromNumber(10);
const ResourceId kDigestName = ResourceId::FromName("DIGESTS");

// Gives a digest in the same spelling as the checker's messages, so a test can look for it there.
std::string HexOf(const std::vector<std::uint8_t>& data) { return DigestHex(ComputeDigest(data)); }

// The altered bytes show the table's head: signature at 0, version at 4, algorithm at 8, count at
// 12. The 616 bytes fit a head of 16 and 25 entries of 24 bytes, one entry more than there are
// rows, as the decoded Setup.exe is recorded too. A damaged row of unchanged length is reported by
// its digests, one of another length by its sizes, as with the 2 bytes of PlainRowReplaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigestDifference,
    ::testing::Values(
        LauncherCase{"NoDigestTable", [](auto& r) { Erase(r, kDigestType, kDigestName); },
                     {"digest table (RCDATA/DIGESTS): the launcher has none; it would write nothing"}},
        LauncherCase{"DigestTableInGerman", [](auto& r) { DigestTable(r).Language = 1031; },
                     {"digest table (RCDATA/DIGESTS): language 1031, must be neutral (0)"}},
        LauncherCase{"DigestTableTwice",
                     [](auto& r) {
                       // A copy, taken before push_back: DigestTable gives access to an element of
                       // r, and growing the vector may move its elements.
                       TestResource german = DigestTable(r);
                       german.Language = 1031;
                       r.push_back(german);
                     },
                     {"digest table (RCDATA/DIGESTS): stored in 2 languages"}},
        LauncherCase{"DigestTableCut", [](auto& r) { DigestTable(r).Data.resize(600); },
                     {"digest table (RCDATA/DIGESTS): 600 bytes, must be 616; the launcher would write nothing"}},
        LauncherCase{"DigestTableSignature", [](auto& r) { DigestTable(r).Data[0] = 'X'; },
                     {"digest table (RCDATA/DIGESTS): it does not start with the \"!DIG\" signature"}},
        LauncherCase{"DigestTableVersion", [](auto& r) { DigestTable(r).Data[4] = 2; },
                     {"digest table (RCDATA/DIGESTS): version 2; this hzl reads version 1"}},
        LauncherCase{"DigestTableAlgorithm", [](auto& r) { DigestTable(r).Data[8] = 2; },
                     {"digest table (RCDATA/DIGESTS): algorithm 2, must be 1 (XXH3, 128 bits)"}},
        LauncherCase{"DigestTableCount", [](auto& r) { DigestTable(r).Data[12] = 24; },
                     {"digest table (RCDATA/DIGESTS): 24 entries, must be 25"}},
        LauncherCase{"StoredByteFlipped",
                     [](auto& r) { Row(r, "TEST12").Data[10] ^= 0x10; },
                     {"row 12 (GalleryHelp.pdf, TEST12): damaged: not the bytes that the build recorded (digest "}},
        LauncherCase{"PlainRowLonger", [](auto& r) { Row(r, "TEST24").Data.push_back('x'); },
                     {"row 24 (Setup.lst, TEST24): damaged: not the bytes that the build recorded ("}},
        LauncherCase{"PlainRowReplaced", [](auto& r) { Row(r, "TEST13").Data = {'h', 'i'}; },
                     {"row 13 (Readme.txt, TEST13): damaged: not the bytes that the build recorded (2 bytes, recorded "}},
        // Row 23 as the build recorded it, but packed from another
        // "Setup.exe": what it decodes to is not the recorded one.
        LauncherCase{"DecodedInstallerByteFlipped",
                     [](auto& r) {
                       // Starts from the unpacked content, because flipping a bit in the packed
                       // row would be caught as damage to the stored bytes and the comparison of
                       // the decoded file would not be what is tested.
                       std::vector<std::uint8_t> other = LauncherLikeContent(kInstallerRow);
                       other[other.size() / 2] ^= 0x01;
                       // The changed content is packed properly, so the row is a valid container
                       // that decodes without complaint.
                       Row(r, "TEST23").Data = EncodeContainer(other);
                       // Renews only the entry for the stored row and leaves the recorded digest
                       // of the decoded Setup.exe alone. The stored bytes then agree with the
                       // table, and the decoded content is the one thing left to report.
                       const auto digests = WriteDigestTable([&] {
                         PayloadDigests d = ReadDigestTable(DigestTable(r).Data).Digests;
                         d.Entries[kInstallerRow] = EntryOf(Row(r, "TEST23").Data);
                         return d;
                       }());
                       DigestTable(r).Data.assign(digests.begin(), digests.end());
                     },
                     {"Setup.exe, decoded from row 23 (Setup.ex_, TEST23): not the one that the build recorded "
                      "(digest "}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CheckLauncher, ADamagedStoredRowNamesBothDigests) {
  std::vector<TestResource> r = LauncherLikeResources();
  // Has to be taken before the byte is changed, as the digest that the table holds for this row.
  const std::string recorded = HexOf(Row(r, "TEST7").Data);
  // Flips one bit and keeps the length, so the report must name the digests and not the sizes.
  Row(r, "TEST7").Data[100] ^= 0x10;
  const std::string found = HexOf(Row(r, "TEST7").Data);
  // Without decoding, the digest alone tells.
  EXPECT_THAT(CheckLauncher(ImageOf(r), false),
              ElementsAre(HasSubstr("(digest " + found + ", recorded " + recorded + ")")));
}

// With false as the second argument the callback must stay silent. This is the opposite of
// TheLauncherLikeImageIsGood, where the same image has 19 rows decoded.
TEST(CheckLauncher, WithoutDecodingOnlyTheHeadersAreLookedAt) {
  std::vector<std::size_t> decoded;
  CheckLauncher(ImageOf(LauncherLikeResources()), false, [&](std::size_t row) { decoded.push_back(row); });
  EXPECT_THAT(decoded, IsEmpty());
}

// An empty result means that there is no usable header, because the data is too short or the
// signature is wrong. A negative size is still a value and is returned as it stands, so callers
// have to deal with it themselves.
TEST(DeclaredSize, ReadsTheHeaderOnly) {
  EXPECT_EQ(DeclaredSize(ReadFixture("gpl3.hzl")), std::optional<std::int32_t>(35149));
  EXPECT_EQ(DeclaredSize(ReadFixture("size-negative.hzl")), std::optional<std::int32_t>(INT32_MIN));
  EXPECT_EQ(DeclaredSize(ReadFixture("short-6.hzl")), std::nullopt);
  EXPECT_EQ(DeclaredSize(ReadFixture("not-a-container.hzl")), std::nullopt);
}

}  // namespace
