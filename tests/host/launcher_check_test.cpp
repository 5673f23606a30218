// What hzl verify checks in a built launcher: the manifest element by
// element, the failure report's strings, and the 24 payload rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "base/payload_digests.h"
#include "lzh/encoder.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"
#include "tools/hzl/launcher_image.h"
#include "tools/hzl/manifest_check.h"

using namespace payload_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no '" + from + "'");
  return text.replace(at, from.size(), to);
}

TEST(CheckManifest, TheLaunchersManifestPasses) { EXPECT_THAT(CheckManifest(kGoodManifest), IsEmpty()); }

TEST(CheckManifest, TheManifestThatTheLauncherLinksPasses) {
  std::ifstream in(std::string(VELMORA_TEST_DATA_DIR) + "/../../resources/launcher.manifest", std::ios::binary);
  if (!in) GTEST_SKIP() << "resources/launcher.manifest is not there yet";
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_THAT(CheckManifest(text), IsEmpty());
}

TEST(CheckManifest, PrefixedNamespacesCountTheSame) {
  std::string m = Replace(kGoodManifest, "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">",
                          "<asmv3:trustInfo xmlns:asmv3=\"urn:schemas-microsoft-com:asm.v3\">");
  m = Replace(m, "</trustInfo>", "</asmv3:trustInfo>");
  m = Replace(m, "<security>", "<asmv3:security>");
  m = Replace(m, "</security>", "</asmv3:security>");
  m = Replace(m, "<requestedPrivileges>", "<asmv3:requestedPrivileges>");
  m = Replace(m, "</requestedPrivileges>", "</asmv3:requestedPrivileges>");
  m = Replace(m, "<requestedExecutionLevel", "<asmv3:requestedExecutionLevel");
  EXPECT_THAT(CheckManifest(m), IsEmpty());
}

struct ManifestCase {
  const char* label;
  const char* from;
  const char* to;
  const char* problem;
};

class ManifestDifference : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestDifference, IsReportedByName) {
  const ManifestCase& c = GetParam();
  EXPECT_THAT(CheckManifest(Replace(kGoodManifest, c.from, c.to)), ElementsAre(HasSubstr(c.problem)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestDifference,
    ::testing::Values(
        ManifestCase{"Encoding", "encoding=\"UTF-8\"", "encoding=\"UTF-16\"", "encoding is \"UTF-16\", must be \"UTF-8\""},
        ManifestCase{"NotStandalone", " standalone=\"yes\"", "", "standalone is \"\", must be \"yes\""},
        ManifestCase{"NoDeclaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", "",
                     "no XML declaration"},
        ManifestCase{"ManifestVersion", "manifestVersion=\"1.0\"", "manifestVersion=\"2.0\"",
                     "assembly manifestVersion is \"2.0\", must be \"1.0\""},
        ManifestCase{"ProgramName", "name=\"Setup\"", "name=\"Installer\"",
                     "assembly/assemblyIdentity name is \"Installer\", must be \"Setup\""},
        ManifestCase{"Architecture", "processorArchitecture=\"X86\"", "processorArchitecture=\"amd64\"",
                     "processorArchitecture is \"amd64\", must be \"X86\""},
        ManifestCase{"Description", "Kestrune PreInstall-Setup", "Velmora Setup",
                     "description is \"Velmora Setup\", must be \"Kestrune PreInstall-Setup\""},
        ManifestCase{"AsInvoker", "requireAdministrator", "asInvoker",
                     "requestedExecutionLevel level is \"asInvoker\", must be \"requireAdministrator\""},
        ManifestCase{"UiAccess", "uiAccess=\"false\"", "uiAccess=\"true\"", "uiAccess is \"true\""},
        ManifestCase{"TrustInfoInWrongNamespace", " xmlns=\"urn:schemas-microsoft-com:asm.v3\"", "",
                     "assembly has no trustInfo element (namespace urn:schemas-microsoft-com:asm.v3)"},
        ManifestCase{"SystemsOutOfOrder",
                     "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",
                     "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>", "supportedOS entries are"},
        ManifestCase{"Windows10Listed", "</application>",
                     "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/></application>",
                     "supportedOS entries are"},
        ManifestCase{"PublicKeyToken", "6595b64144ccf1df", "0000000000000000",
                     "publicKeyToken is \"0000000000000000\", must be \"6595b64144ccf1df\""},
        ManifestCase{"ControlsVersion", "version=\"6.0.0.0\"", "version=\"5.8.0.0\"",
                     "dependentAssembly/assemblyIdentity version is \"5.8.0.0\""},
        ManifestCase{"DependencyInOtherNamespace", "<dependency>", "<dependency xmlns=\"urn:other\">",
                     "assembly has no dependency element"},
        ManifestCase{"Unclosed", "</assembly>", "", "not well-formed XML: line"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CheckManifest, GarbageIsNotWellFormed) {
  EXPECT_THAT(CheckManifest(""), ElementsAre(HasSubstr("not well-formed")));
  EXPECT_THAT(CheckManifest("<a><b></a>"), ElementsAre(HasSubstr("not well-formed")));
  EXPECT_THAT(CheckManifest("<a x='1' x='2'/>"), ElementsAre(HasSubstr("given twice")));
  EXPECT_THAT(CheckManifest("<p:a/>"), ElementsAre(HasSubstr("prefix 'p' is not declared")));
  EXPECT_THAT(CheckManifest("<!DOCTYPE a><a/>"), ElementsAre(HasSubstr("DOCTYPE")));
}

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
  RecordDigests(r);
  return CheckLauncher(ImageOf(r), true);
}

// The same, changed after the build had recorded the digests.
std::vector<std::string> ProblemsAfterTheBuild(const std::function<void(std::vector<TestResource>&)>& change) {
  std::vector<TestResource> r = LauncherLikeResources();
  change(r);
  return CheckLauncher(ImageOf(r), true);
}

TestResource& Row(std::vector<TestResource>& r, const std::string& name) {
  for (TestResource& x : r)
    if (x.Type == ResourceId::FromName("FILE") && x.Name == ResourceId::FromName(name)) return x;
  throw std::logic_error("no row " + name);
}

void Erase(std::vector<TestResource>& r, const ResourceId& type, const ResourceId& name) {
  std::erase_if(r, [&](const TestResource& x) { return x.Type == type && x.Name == name; });
}

TEST(CheckLauncher, TheLauncherLikeImageIsGood) {
  std::vector<std::size_t> decoded;
  EXPECT_THAT(CheckLauncher(ImageOf(LauncherLikeResources()), true, [&](std::size_t row) { decoded.push_back(row); }),
              IsEmpty());
  EXPECT_EQ(decoded.size(), 19u);  // the container rows
}

struct LauncherCase {
  const char* label;
  std::function<void(std::vector<TestResource>&)> change;
  std::vector<std::string> problems;  // substrings, one per problem, in order
};

class LauncherDifference : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherDifference, IsReportedWithTheReason) {
  const std::vector<std::string> got = Problems(GetParam().change);
  ASSERT_EQ(got.size(), GetParam().problems.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], HasSubstr(GetParam().problems[i]));
}

const ResourceId kManifest = ResourceId::FromNumber(24);
const ResourceId kStrings = ResourceId::FromNumber(6);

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
                       const std::string m = Replace(kGoodManifest, "requireAdministrator", "asInvoker");
                       r[0].Data.assign(m.begin(), m.end());
                     },
                     {"level is \"asInvoker\""}},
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
                     {"row 11 (velmora.cHel_, TEST11): decodes to 35150 bytes, but declares 35149: the stream is damaged"}},
        LauncherCase{"PlainRowsAreNotLookedInto", [](auto& r) { Row(r, "TEST24").Data = {0, 1, 2}; }, {}}),
    [](const auto& info) { return std::string(info.param.label); });

class DigestDifference : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(DigestDifference, IsReportedWithTheReason) {
  const std::vector<std::string> got = ProblemsAfterTheBuild(GetParam().change);
  ASSERT_EQ(got.size(), GetParam().problems.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], HasSubstr(GetParam().problems[i]));
}

const ResourceId kDigestType = ResourceId::FromNumber(10);
const ResourceId kDigestName = ResourceId::FromName("DIGESTS");

std::string HexOf(const std::vector<std::uint8_t>& data) { return DigestHex(ComputeDigest(data)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestDifference,
    ::testing::Values(
        LauncherCase{"NoDigestTable", [](auto& r) { Erase(r, kDigestType, kDigestName); },
                     {"digest table (RCDATA/DIGESTS): the launcher has none; it would write nothing"}},
        LauncherCase{"DigestTableInGerman", [](auto& r) { DigestTable(r).Language = 1031; },
                     {"digest table (RCDATA/DIGESTS): language 1031, must be neutral (0)"}},
        LauncherCase{"DigestTableTwice",
                     [](auto& r) {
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
                       std::vector<std::uint8_t> other = LauncherLikeContent(kInstallerRow);
                       other[other.size() / 2] ^= 0x01;
                       Row(r, "TEST23").Data = EncodeContainer(other);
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
  const std::string recorded = HexOf(Row(r, "TEST7").Data);
  Row(r, "TEST7").Data[100] ^= 0x10;
  const std::string found = HexOf(Row(r, "TEST7").Data);
  // Without decoding, the digest alone tells.
  EXPECT_THAT(CheckLauncher(ImageOf(r), false),
              ElementsAre(HasSubstr("(digest " + found + ", recorded " + recorded + ")")));
}

TEST(CheckLauncher, WithoutDecodingOnlyTheHeadersAreLookedAt) {
  std::vector<std::size_t> decoded;
  CheckLauncher(ImageOf(LauncherLikeResources()), false, [&](std::size_t row) { decoded.push_back(row); });
  EXPECT_THAT(decoded, IsEmpty());
}

TEST(DeclaredSize, ReadsTheHeaderOnly) {
  EXPECT_EQ(DeclaredSize(ReadFixture("gpl3.hzl")), std::optional<std::int32_t>(35149));
  EXPECT_EQ(DeclaredSize(ReadFixture("size-negative.hzl")), std::optional<std::int32_t>(INT32_MIN));
  EXPECT_EQ(DeclaredSize(ReadFixture("short-6.hzl")), std::nullopt);
  EXPECT_EQ(DeclaredSize(ReadFixture("not-a-container.hzl")), std::nullopt);
}

}  // namespace
