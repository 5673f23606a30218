// The payload build: what it writes, that it writes the same bytes however
// often and on however many threads it runs, and what a failure leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/launcher_contract.h"
#include "base/payload_digests.h"
#include "tests/host/codec_support.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"
#include "tools/launcher_reader/launcher_image.h"
#include "tools/payload_builder/payload_build.h"

using namespace payload_test;
using ::testing::HasSubstr;

namespace {

// Fills a scratch folder with one source file per manifest row and a payload.txt that points at
// them, then builds payloads from it into sibling folders. The tests compare the files, script and
// digest table on disk with LauncherLikeContent, which therefore has to give the same bytes for
// the same row on each call. BuiltLauncherVerify goes a step further and puts a build's output
// back into a launcher image for CheckLauncher to judge.
class PayloadBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ + "/src");
    std::string text = "# test payload\n";
    for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
      const std::string name(PayloadManifest[i].TargetName);
      const std::vector<std::uint8_t> content = LauncherLikeContent(i);
      WriteFileBytes(dir_ + "/src/" + name, content);
      text += name + " = src/" + name + "\n";
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test loads it.
    std::ofstream(dir_ + "/payload.txt") << text;
  }
  // Each call loads the description again and writes below dir_, so builds with different out
  // names leave their files side by side and builds with the same name overwrite each other.
  PayloadBuildResult Build(const std::string& out, unsigned threads = 0) {
    PayloadBuildOptions options;
    options.Threads = threads;
    return BuildPayload(LoadDescription(dir_ + "/payload.txt"), dir_ + "/" + out, options);
  }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its value from scratch_.path().
  ScratchDir scratch_;
  const std::string dir_ = scratch_.path().string();
};

TEST_F(PayloadBuild, PacksContainerRowsCopiesPlainRowsAndWritesTheScript) {
  const PayloadBuildResult built = Build("out");
  ASSERT_EQ(built.Rows.size(), kPayloadRowCount);
  EXPECT_EQ(built.Script, dir_ + "/out/payload.rc");
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const BuiltRow& r = built.Rows[i];
    const std::string name(PayloadManifest[i].TargetName);
    EXPECT_EQ(r.Output, dir_ + "/out/files/" + name);
    const std::vector<std::uint8_t> stored = ReadFileBytes(r.Output);
    EXPECT_EQ(stored.size(), r.StoredSize);
    EXPECT_EQ(r.SourceSize, LauncherLikeContent(i).size());
    // A container row is stored packed, so it is decoded before the comparison; a plain row has to
    // equal its source byte for byte.
    if (PayloadManifest[i].Form == StoredForm::kContainer) {
      EXPECT_TRUE(r.Container);
      EXPECT_EQ(DecodeAsLauncher(stored, name), LauncherLikeContent(i)) << name;
    } else {
      EXPECT_FALSE(r.Container);
      EXPECT_EQ(stored, LauncherLikeContent(i)) << name;
    }
  }

  // One line per row, in the table's order, type FILE, neutral language;
  // and the digest table, type RCDATA, neutral language.
  const std::string script = ReadFileText(built.Script);
  // The raw strings need the "re" delimiter because the pattern itself contains a parenthesis
  // followed by a quote, which would end a plain raw string. The groups are resource name, stored
  // file and target name.
  const std::regex row(R"re(^(TEST\d+) FILE LANGUAGE 0, 0 "([^"]+)"  // (\S+)$)re");
  const std::regex digests(R"re(^DIGESTS RCDATA LANGUAGE 0, 0 "([^"]+)"$)re");
  std::size_t n = 0, tables = 0;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    // Comment lines are the one kind of line passed over; a blank or unexpected line fails the row
    // match below.
    if (line.rfind("//", 0) == 0) continue;
    std::smatch m;
    // Tried before the row pattern, because the DIGESTS line does not match that one and would
    // trip its assertion.
    if (std::regex_match(line, m, digests)) {
      EXPECT_EQ(m[1].str(), dir_ + "/out/digests.bin");
      ++tables;
      continue;
    }
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    // Checked before n is used as an index, so a surplus row ends the test instead of reading past
    // Rows and the manifest.
    ASSERT_LT(n, kPayloadRowCount);
    EXPECT_EQ(m[1].str(), "TEST" + std::to_string(n + 1));
    EXPECT_EQ(m[2].str(), built.Rows[n].Output);
    EXPECT_EQ(m[3].str(), std::string(PayloadManifest[n].TargetName));
    ++n;
  }
  EXPECT_EQ(n, kPayloadRowCount);
  EXPECT_EQ(tables, 1u);
}

TEST_F(PayloadBuild, TheDigestTableRecordsEveryStoredFileAndTheDecodedInstaller) {
  const PayloadBuildResult built = Build("out");
  EXPECT_EQ(built.DigestTable, dir_ + "/out/digests.bin");
  const DigestTableRead read = ReadDigestTable(ReadFileBytes(built.DigestTable));
  // The entries are worth comparing only when the table was read without a fault, hence the
  // assertion.
  ASSERT_EQ(read.Fault, DigestTableFault::kNone);
  for (std::size_t i = 0; i < kPayloadRowCount; ++i)
    EXPECT_EQ(read.Digests.Row(i), EntryOf(ReadFileBytes(built.Rows[i].Output))) << "row " << i + 1;
  // The installer has two entries: its row's covers the packed file as stored, this one covers the
  // content that comes out after decoding.
  EXPECT_EQ(read.Digests.Installer(), EntryOf(LauncherLikeContent(kInstallerRow)));
  EXPECT_EQ(read.Digests.Entries, built.Digests.Entries);
}

// The launcher linked from a build, as hzl verify reads it back: the build's
// own files and digest table, then one stored file or the installer's
// decoded result not what the table says.
enum class Damage { kNone, kStoredByteFlipped, kDecodedByteFlipped };

// One kind of damage and the problems CheckLauncher has to report for it, in that order and with
// no others.
struct BuiltLauncherCase {
  const char* Name;
  Damage Change;
  std::vector<std::string> Problems;  // substrings, one per problem
};

// GoogleTest finds this through the type's namespace and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const BuiltLauncherCase& c, std::ostream* out) { *out << c.Name; }

class BuiltLauncherVerify : public PayloadBuild, public ::testing::WithParamInterface<BuiltLauncherCase> {};

TEST_P(BuiltLauncherVerify, NamesEveryFileThatIsNotWhatTheBuildRecorded) {
  const PayloadBuildResult built = Build("out");
  std::vector<TestResource> r;
  // Exactly two resources may pass this filter, because the code below finds row i at r[2 + i] and
  // the digest table at r.back().
  for (const TestResource& x : LauncherLikeResources())
    if (!x.Type.IsName && x.Type.Number != kDigestResourceType) r.push_back(x);  // manifest, strings
  for (std::size_t i = 0; i < kPayloadRowCount; ++i)
    r.push_back(NamedResource("FILE", "TEST" + std::to_string(i + 1), 0, ReadFileBytes(built.Rows[i].Output)));
  r.push_back({ResourceId::FromNumber(kDigestResourceType), ResourceId::FromName("DIGESTS"), 0,
               ReadFileBytes(built.DigestTable)});

  // Flipping one bit keeps the size, so the digest alone gives the change away.
  if (GetParam().Change == Damage::kStoredByteFlipped) {
    r[2 + 12].Data[3] ^= 0x04;  // row 13, Readme.txt
  } else if (GetParam().Change == Damage::kDecodedByteFlipped) {
    // Row 23 and its table entry from a build of a "Setup.exe" with one byte
    // flipped; the table still records the first build's "Setup.exe".
    std::vector<std::uint8_t> other = LauncherLikeContent(kInstallerRow);
    other[7] ^= 0x80;
    // Overwriting the source does not disturb the first build, whose stored files are already in
    // r.
    WriteFileBytes(dir_ + "/src/Setup.ex_", other);
    const PayloadBuildResult rebuilt = Build("other");
    r[2 + kInstallerRow].Data = ReadFileBytes(rebuilt.Rows[kInstallerRow].Output);
    // Taking over the rebuilt row entry makes the stored bytes of row 23 agree with the table. The
    // installer entry stays the old one, so the decoded content is the single mismatch left.
    PayloadDigests mixed = built.Digests;
    mixed.Entries[kInstallerRow] = rebuilt.Digests.Row(kInstallerRow);
    const auto table = WriteDigestTable(mixed);
    r.back().Data.assign(table.begin(), table.end());
  }
  LauncherImage image;
  image.Bytes = BuildTestImage(r).Bytes;
  // The resources are parsed back out of the finished image, so the check sees what a reader of
  // the file would see, not the vector r.
  image.Resources = ReadResources(image.Bytes);
  const std::vector<std::string> problems = CheckLauncher(image, true);
  // Asserted first so that the loop cannot run past Problems; for AsBuilt it also demands that
  // nothing at all is reported.
  ASSERT_EQ(problems.size(), GetParam().Problems.size()) << ::testing::PrintToString(problems);
  for (std::size_t i = 0; i < problems.size(); ++i) EXPECT_THAT(problems[i], HasSubstr(GetParam().Problems[i]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltLauncherVerify,
    ::testing::Values(
        BuiltLauncherCase{"AsBuilt", Damage::kNone, {}},
        BuiltLauncherCase{"StoredByteFlipped", Damage::kStoredByteFlipped,
                          {"row 13 (Readme.txt, TEST13): damaged: not the bytes that the build recorded (digest "}},
        BuiltLauncherCase{"DecodedByteFlipped", Damage::kDecodedByteFlipped,
                          {"Setup.exe, decoded from row 23 (Setup.ex_, TEST23): not the one that the build recorded"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PayloadBuild, SameInputsGiveTheSameBytesOnAnyNumberOfThreads) {
  const PayloadBuildResult serial = Build("serial", 1);
  // Read now, because the last build of this test writes to the same folder. The script names its
  // output paths, so it can be compared only with one built there, not with the one under
  // "parallel".
  const std::string first_script = ReadFileText(serial.Script);
  std::vector<std::vector<std::uint8_t>> first;
  for (const BuiltRow& r : serial.Rows) first.push_back(ReadFileBytes(r.Output));

  for (unsigned threads : {2u, 5u, 24u}) {
    const PayloadBuildResult parallel = Build("parallel", threads);
    for (std::size_t i = 0; i < kPayloadRowCount; ++i)
      EXPECT_EQ(ReadFileBytes(parallel.Rows[i].Output), first[i]) << "row " << i + 1 << ", " << threads << " threads";
  }
  // Built again into the same folder, the script is the same text too.
  Build("serial", 3);
  EXPECT_EQ(ReadFileText(serial.Script), first_script);
}

TEST_F(PayloadBuild, AFailedRowLeavesNoScript) {
  // A complete build comes first, so that the final check proves an old script is removed and not
  // merely that none was written.
  Build("out");
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/out/payload.rc"));
  // Loaded while the file still exists and outside the try block, so the exception caught below
  // comes from BuildPayload.
  const PayloadDescription d = LoadDescription(dir_ + "/payload.txt");
  // The file goes away between the check and the packing.
  std::filesystem::remove(dir_ + "/src/imgpdf64.dl_");
  try {
    BuildPayload(d, dir_ + "/out");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("row 8 (imgpdf64.dl_, TEST8): " + dir_ + "/src/imgpdf64.dl_"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/payload.rc"));
}

TEST_F(PayloadBuild, ProgressReachesTheTotal) {
  PayloadBuildOptions options;
  std::uint64_t last = 0, total = 0;
  options.Progress = [&](std::uint64_t done, std::uint64_t all) {
    // Equal values are allowed, a step backwards is not.
    EXPECT_GE(done, last);
    last = done;
    total = all;
  };
  BuildPayload(LoadDescription(dir_ + "/payload.txt"), dir_ + "/out", options);
  std::uint64_t sum = 0;
  // Progress is counted in source bytes, not in the bytes stored after packing.
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) sum += LauncherLikeContent(i).size();
  EXPECT_EQ(total, sum);
  EXPECT_EQ(last, sum);
}

TEST_F(PayloadBuild, DepfileNamesTheDescriptionAndEveryFile) {
  // Nothing is built here: the target is just a string, with a space in it to show that it is
  // escaped as a make rule needs.
  const std::string text = PayloadDepfile(LoadDescription(dir_ + "/payload.txt"), "/out dir/payload.rc");
  EXPECT_EQ(text.rfind("/out\\ dir/payload.rc: \\\n  " + dir_ + "/payload.txt \\\n", 0), 0u) << text;
  EXPECT_THAT(text, HasSubstr("  " + dir_ + "/src/velmora.ex_ \\\n"));
  // The last row ends in a plain newline; a continuation backslash here would pull a following
  // line into the rule.
  EXPECT_THAT(text, HasSubstr("  " + dir_ + "/src/Setup.lst\n"));
}

}  // namespace
