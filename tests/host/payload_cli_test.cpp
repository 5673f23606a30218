// hzl build-payload, list, verify and extract as a release engineer runs
// them: exit codes, what they print, what they leave on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/payload_digests.h"
#include "lzh/encoder.h"
#include "tests/host/hzl_run_support.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"
#include "tools/hzl/numbers.h"
#include "tools/launcher_reader/launcher_image.h"

using namespace payload_test;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Runs hzl commands against files made in a scratch folder and checks exit status, output, error
// text and what is left on disk. Tests of list, verify and extract start from
// LauncherLikeResources, change some of them, and write the result as an executable with
// WriteLauncher. A change to a row leaves the recorded digests as they were, so it counts as
// damage unless the test calls RecordDigests afterwards, which makes the row pass and lets a later
// check be reached.
class PayloadCli : public ::testing::Test {
 protected:
  // Returns the full path, so that a call can stand directly in an argument list for RunHzl.
  std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& data) {
    const std::string path = dir_ + "/" + name;
    WriteFileBytes(path, data);
    return path;
  }

  // Takes its own copy of the resources, so a test can go on changing its vector and write a
  // second launcher from it.
  std::string WriteLauncher(const std::string& name, std::vector<TestResource> resources) {
    return WriteFile(name, BuildTestImage(resources).Bytes);
  }

  // A description with every row, the sources under src/.
  std::string WriteDescription() {
    std::filesystem::create_directories(dir_ + "/src");
    // No heading line goes in, so row n stands on line n of the description. The error tests count
    // on that: row 5 is reported at ":5:", and a line appended after the 24 rows at ":25:".
    std::string text;
    for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
      const std::string name(PayloadManifest[i].TargetName);
      WriteFile("src/" + name, LauncherLikeContent(i));
      text += name + " = src/" + name + "\n";
    }
    const std::string path = dir_ + "/payload.txt";
    std::ofstream(path) << text;
    return path;
  }

  // Declared before dir_, which is initialised from it.
  ScratchDir scratch_;
  const std::string dir_ = scratch_.path().string();
};

TEST_F(PayloadCli, EveryCommandHasHelp) {
  for (const char* command : {"build-payload", "make-launcher", "sbom", "list", "verify", "extract"}) {
    const HzlRun r = RunHzl({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_THAT(r.out, HasSubstr(std::string("usage: hzl ") + command)) << command;
    // Help that was asked for belongs on standard output, so a script can pipe it; standard error
    // has to stay empty.
    EXPECT_THAT(r.err, IsEmpty()) << command;
  }
  EXPECT_THAT(RunHzl({"--help"}).out, HasSubstr("build-payload"));
}

TEST_F(PayloadCli, BuildPayloadPrintsWhatItCarried) {
  const std::string description = WriteDescription();
  const HzlRun r = RunHzl({"build-payload", "--depfile", dir_ + "/payload.d", "-j", "2", description, dir_ + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  1  TEST1    velmora.ex_"));
  EXPECT_THAT(r.out, HasSubstr(" 24  TEST24   Setup.lst"));
  EXPECT_THAT(r.out, HasSubstr("container"));
  EXPECT_THAT(r.out, HasSubstr("plain"));
  EXPECT_THAT(r.out, HasSubstr("24 rows: "));
  EXPECT_THAT(r.out, HasSubstr("resource script: " + dir_ + "/out/payload.rc"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/out/payload.rc"));
  // The depfile's target has to be the script's path as the build wrote it, or a build tool would
  // not connect the two.
  EXPECT_THAT(ReadFileText(dir_ + "/payload.d"), HasSubstr(dir_ + "/out/payload.rc:"));

  // Builds over the existing output, which must succeed as well, and shows that -q silences the
  // whole table and summary.
  const HzlRun quiet = RunHzl({"build-payload", "-q", description, dir_ + "/out"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_THAT(quiet.out, IsEmpty());
}

TEST_F(PayloadCli, BuildPayloadStopsOnABadDescriptionAndBuildsNothing) {
  const std::string description = WriteDescription();
  std::filesystem::remove(dir_ + "/src/Toolbox.ex_");
  // Adds a second fault to the missing source file. Both have to appear in one run, so the check
  // must go on after the first problem it finds.
  std::ofstream(description, std::ios::app) << "Toolbox.exe = src/Toolbox.exe\n";
  const HzlRun r = RunHzl({"build-payload", description, dir_ + "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("hzl: build-payload: " + description + ":25: unknown row 'Toolbox.exe'"));
  EXPECT_THAT(r.err, HasSubstr(":5: row 5 (Toolbox.ex_, TEST5): " + dir_ + "/src/Toolbox.ex_: No such file"));
  EXPECT_THAT(r.err, HasSubstr("nothing was built"));
  // The description is checked before anything is created, so not even the output folder may
  // appear.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out"));

  const std::string text = ReadFileText(description);
  std::ofstream(description) << text.substr(0, text.find("Toolbox.exe"));
  const HzlRun missing = RunHzl({"build-payload", description, dir_ + "/out"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr(":5: row 5 (Toolbox.ex_, TEST5): " + dir_ + "/src/Toolbox.ex_: No such file"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out"));
}

TEST_F(PayloadCli, ListShowsTheRowsOfABuiltLauncher) {
  const std::string exe = WriteLauncher("setup.exe", LauncherLikeResources());
  const HzlRun r = RunHzl({"list", exe});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("row  resource target"));
  const std::string packed_row1 = [&] {
    for (const TestResource& x : LauncherLikeResources())
      if (x.Name == ResourceId::FromName("TEST1")) return std::to_string(x.Data.size());
    return std::string();
  }();
  EXPECT_THAT(r.out, HasSubstr("  1  TEST1    velmora.ex_"));
  EXPECT_THAT(r.out, HasSubstr(" 12  TEST12   GalleryHelp.pdf"));
  EXPECT_THAT(r.out, HasSubstr(" 24  TEST24   Setup.lst"));
  EXPECT_THAT(r.out, HasSubstr("24 of 24 rows"));
  // The recorded digests: each row's, and the decoded "Setup.exe"'s.
  std::vector<TestResource> resources = LauncherLikeResources();
  // The expected digests are read from the table in a fresh set of resources, which works because
  // LauncherLikeResources gives the same content on each call.
  const PayloadDigests digests = ReadDigestTable(DigestTable(resources).Data).Digests;
  EXPECT_THAT(r.out, HasSubstr("digest (XXH3-128, recorded)"));
  // Row 24: stored, form, no declared size, digest. The last line: the
  // decoded installer's recorded size and digest.
  EXPECT_THAT(r.out, HasSubstr("  plain" + std::string(4 + 2 + 13 + 2, ' ') + DigestHex(digests.Row(23).Digest) + "\n"));
  // The size is right-aligned in a column of 13: a size of six characters is preceded by 7 + 1 +
  // 13 - 6 = 15 spaces.
  const std::string size = Grouped(digests.Installer().Size);
  // "decoded" plus two spaces fills the nine characters that "container" takes. A gap of two, an
  // empty 13-character size column and another gap of two follow before the digest.
  EXPECT_THAT(r.out, HasSubstr("Setup.exe" + std::string(7 + 1 + 13 - size.size(), ' ') + size + "  decoded" +
                               std::string(2 + 2 + 13 + 2, ' ') + DigestHex(digests.Installer().Digest) + "\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("DAMAGED")));
}

TEST_F(PayloadCli, ListMarksDamagedRowsAndAMissingDigestTable) {
  std::vector<TestResource> r = LauncherLikeResources();
  for (TestResource& x : r)
    if (x.Name == ResourceId::FromName("TEST13")) x.Data[0] ^= 0x01;
  // A damaged row gives exit status 1 but does not cut the listing short; the row is marked in
  // place.
  const HzlRun damaged = RunHzl({"list", WriteLauncher("damaged.exe", r)});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_THAT(damaged.out, HasSubstr("Readme.txt"));
  EXPECT_THAT(damaged.out, HasSubstr("  DAMAGED\n"));
  EXPECT_THAT(damaged.err, HasSubstr("damaged.exe: 1 row does not match the recorded digest"));

  // r still holds the changed TEST13, but without a table there is nothing to compare it with. The
  // rows are listed all the same, and the missing table is the error.
  std::erase_if(r, [](const TestResource& x) { return x.Name == ResourceId::FromName("DIGESTS"); });
  const HzlRun none = RunHzl({"list", WriteLauncher("none.exe", r)});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.out, HasSubstr(" 24  TEST24   Setup.lst"));
  EXPECT_THAT(none.err, HasSubstr("none.exe: digest table (RCDATA/DIGESTS): the launcher has none"));
}

TEST_F(PayloadCli, ListOfAForeignOrIncompleteFileFails) {
  const HzlRun text = RunHzl({"list", std::string(VELMORA_TEST_DATA_DIR) + "/gpl3.txt"});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.err, HasSubstr("gpl3.txt: not a Windows executable"));

  // A well-formed executable with one unrelated resource, to tell "carries no payload" apart from
  // "not a Windows executable".
  const HzlRun none = RunHzl({"list", WriteLauncher("other.exe", {NamedResource("RCDATA", "X", 0, {1})})});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("carries no payload"));

  std::vector<TestResource> r = LauncherLikeResources();
  std::erase_if(r, [](const TestResource& x) { return x.Name == ResourceId::FromName("TEST7"); });
  const HzlRun partial = RunHzl({"list", WriteLauncher("partial.exe", r)});
  EXPECT_EQ(partial.status, 1);
  // The absent row keeps its number and target name in the list, so the rows after it do not move
  // up.
  EXPECT_THAT(partial.out, HasSubstr("  7  TEST7    imgcore64.dl_                   missing"));
  EXPECT_THAT(partial.err, HasSubstr("1 of 24 payload rows are missing"));

  const HzlRun absent = RunHzl({"list", dir_ + "/absent.exe"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_THAT(absent.err, HasSubstr("hzl: list: " + dir_ + "/absent.exe: No such file or directory"));
}

TEST_F(PayloadCli, VerifyPassesAGoodLauncherAndNamesEveryFault) {
  const std::string good = WriteLauncher("good.exe", LauncherLikeResources());
  const HzlRun ok = RunHzl({"verify", good});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // 24 rows with 19 containers leaves five plain rows, which have nothing to decode.
  EXPECT_THAT(ok.out, HasSubstr(good + ": good: manifest, string table and 24 payload rows; 19 containers decoded"));
  EXPECT_THAT(RunHzl({"verify", "-q", good}).out, IsEmpty());

  std::vector<TestResource> r = LauncherLikeResources();
  // The first resource is the manifest, as the expected message shows. Together with the shortened
  // row 23 it gives the file two independent faults, and both must be named.
  r[0].Language = 0;
  for (TestResource& x : r)
    if (x.Name == ResourceId::FromName("TEST23")) x.Data.resize(4);
  const std::string bad = WriteLauncher("bad.exe", r);
  // One bad file among several decides the exit status, while the good one must not be mentioned
  // among the errors.
  const HzlRun fail = RunHzl({"verify", good, bad});
  EXPECT_EQ(fail.status, 1);
  EXPECT_THAT(fail.err, HasSubstr("hzl: verify: " + bad + ": manifest: its language is 0, must be 1031"));
  EXPECT_THAT(fail.err, HasSubstr("hzl: verify: " + bad + ": row 23 (Setup.ex_, TEST23): not a container"));
  EXPECT_THAT(fail.err, Not(HasSubstr(good)));

  // A container row cut short, recorded as it is: the decoder would make up
  // the rest from zero bits.
  std::vector<TestResource> short_row = LauncherLikeResources();
  for (TestResource& x : short_row)
    if (x.Name == ResourceId::FromName("TEST1")) x.Data.resize(x.Data.size() - 3);
  // Has to come after the cut. With the old digests the row would count as damaged, and this case
  // is about finding the short stream in a row that matches its record.
  RecordDigests(short_row);
  const HzlRun cut_row = RunHzl({"verify", WriteLauncher("short.exe", short_row)});
  EXPECT_EQ(cut_row.status, 1);
  EXPECT_THAT(cut_row.err, HasSubstr(": row 1 (" + std::string(PayloadManifest[0].TargetName) +
                                     ", TEST1): the stream is cut short: it ends after "));

  // Here the executable itself is cut in half, not a resource inside it. Only the file name is
  // expected in the message, because where the cut falls decides what is wrong.
  std::vector<std::uint8_t> cut = BuildTestImage(LauncherLikeResources()).Bytes;
  cut.resize(cut.size() / 2);
  const HzlRun truncated = RunHzl({"verify", WriteFile("cut.exe", cut)});
  EXPECT_EQ(truncated.status, 1);
  EXPECT_THAT(truncated.err, HasSubstr("cut.exe: "));
}

TEST_F(PayloadCli, ExtractWritesTheFilesAndDecodesTheInstaller) {
  const std::vector<TestResource> resources = LauncherLikeResources();
  const std::string exe = WriteLauncher("setup.exe", resources);
  // Neither "work" nor the folder below it exists yet, so extract has to create both levels.
  const std::string out = dir_ + "/work/Inst-Setup_Velmora2024_Win64";
  const HzlRun r = RunHzl({"extract", exe, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("wrote 24 files to " + out));
  EXPECT_THAT(r.out, HasSubstr("decoded Setup.ex_ into Setup.exe"));
  for (const TestResource& x : resources) {
    // Payload rows have the named type FILE; the manifest, the strings and the digest table have
    // numbered types and are not extracted.
    if (!x.Type.IsName) continue;
    // The digits after "TEST" count from 1 and the manifest from 0: "TEST23" gives 23 - 1 = 22.
    const std::size_t row = std::stoul(x.Name.Name.substr(4)) - 1;
    const std::string stored = ReadFileText(out + "/" + std::string(PayloadManifest[row].TargetName));
    EXPECT_EQ(stored, std::string(x.Data.begin(), x.Data.end())) << x.Name.Name;
  }
  const std::vector<std::uint8_t> installer = LauncherLikeContent(kInstallerRow);
  EXPECT_EQ(ReadFileText(out + "/Setup.exe"), std::string(installer.begin(), installer.end()));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) files += e.is_regular_file();
  // The 24 stored files plus the decoded Setup.exe.
  EXPECT_EQ(files, 25u);  // nothing else, no temporary left behind
}

TEST_F(PayloadCli, ExtractStopsAtAMissingRowAsTheLauncherDoes) {
  std::vector<TestResource> r = LauncherLikeResources();
  std::erase_if(r, [](const TestResource& x) { return x.Name == ResourceId::FromName("TEST7"); });
  const HzlRun run = RunHzl({"extract", WriteLauncher("setup.exe", r), dir_ + "/out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("row 7 (imgcore64.dl_, TEST7): missing; stopped as the launcher would, after 6 files"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/out/imglang64.dl_") == false);
  // Files written before the stop stay where they are; extract does not roll them back.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/out/HelpView.ex_"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/Setup.exe"));
}

TEST_F(PayloadCli, ExtractReportsAnInstallerThatDoesNotDecode) {
  std::vector<TestResource> r = LauncherLikeResources();
  for (TestResource& x : r)
    if (x.Name == ResourceId::FromName("TEST23")) x.Data = {'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0};
  // As a build had recorded it: the row is written, and its decode fails.
  RecordDigests(r);
  // An earlier Setup.exe does not survive a failed decode.
  std::filesystem::create_directories(dir_ + "/out");
  // Stands in for the result of an earlier extraction, which could otherwise be mistaken for the
  // output of this run.
  WriteFile("out/Setup.exe", {'o', 'l', 'd'});
  const HzlRun run = RunHzl({"extract", WriteLauncher("setup.exe", r), dir_ + "/out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, AllOf(HasSubstr("Setup.ex_: does not decode"), HasSubstr("NOT A COMPRESSED FILE")));
  // Setup.lst is row 24, so the failed decode of row 23 does not keep the rows after it from being
  // written.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/out/Setup.lst"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/Setup.exe"));
}

TEST_F(PayloadCli, ExtractStopsAtAnInstallerCutShort) {
  std::vector<TestResource> r = LauncherLikeResources();
  for (TestResource& x : r)
    if (x.Name == ResourceId::FromName("TEST23")) x.Data = ReadFixture("gpl3-cut.hzl");
  // Recorded as it is now, so that the row itself passes its check.
  RecordDigests(r);
  const std::string exe = WriteLauncher("setup.exe", r);
  const HzlRun run = RunHzl({"extract", exe, dir_ + "/out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("hzl: extract: " + dir_ + "/out/Setup.ex_: the stream is cut short: it ends after "));
  EXPECT_THAT(run.err, HasSubstr("17839 bytes missing"));
  // Also the starting point for the second run: the Setup.exe found after it can only have come
  // from that run.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/Setup.exe"));

  // For support staff: what the launcher's decoder makes of it, kept although
  // it is not the recorded "Setup.exe" (which the launcher would not start).
  const HzlRun as_launcher = RunHzl({"extract", "-q", "--as-launcher", exe, dir_ + "/out"});
  // Keeping the file does not turn the run into a success; the status still tells a script that
  // the result is not the recorded installer.
  EXPECT_EQ(as_launcher.status, 1) << as_launcher.err;
  EXPECT_THAT(as_launcher.err, HasSubstr("the missing bits were decoded as zeros"));
  EXPECT_THAT(as_launcher.err, HasSubstr("kept, as --as-launcher asks"));
  // A fixed digest pins down the exact bytes, including the part that was decoded from zero bits.
  EXPECT_EQ(Sha256Hex(ReadFileBytes(dir_ + "/out/Setup.exe")),
            "3dc1a65125d6dad7b82ba8b288c638e9e0ce061a514973b8f2d5573a06eeaa19");
}


// One way to spoil a launcher and what extract may leave behind. Change edits the resources before
// the executable is written, and calls RecordDigests itself when the new content has to pass as
// recorded.
struct ExtractRefusal {
  const char* Name;
  std::function<void(std::vector<TestResource>&)> Change;
  std::string Error;
  std::size_t FilesWritten;  // the rows before the damaged one
  bool InstallerLeft;        // whether "Setup.exe" is there afterwards
};

// Prints the case name on failure, as the struct has no readable form of its own.
void PrintTo(const ExtractRefusal& c, std::ostream* out) { *out << c.Name; }

class ExtractRefuses : public PayloadCli, public ::testing::WithParamInterface<ExtractRefusal> {};

TEST_P(ExtractRefuses, WhatTheLauncherRefuses) {
  std::vector<TestResource> r = LauncherLikeResources();
  GetParam().Change(r);
  const std::string out = dir_ + "/out";
  const HzlRun run = RunHzl({"extract", WriteLauncher("setup.exe", r), out});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr(GetParam().Error));
  std::size_t files = 0;
  // The folder may not exist when nothing was written, and a directory iterator would throw on it.
  if (std::filesystem::exists(out))
    for (const auto& e : std::filesystem::directory_iterator(out)) files += e.is_regular_file();
  const bool installer = std::filesystem::exists(out + "/Setup.exe");
  // The flag adds 1 when Setup.exe is there, so FilesWritten counts stored rows alone and a
  // leftover temporary file would break the sum.
  EXPECT_EQ(files, GetParam().FilesWritten + installer);
  EXPECT_EQ(installer, GetParam().InstallerLeft);
  // The count alone would not show which files are there; they have to be the first rows in
  // manifest order.
  for (std::size_t row = 0; row < GetParam().FilesWritten; ++row)
    EXPECT_TRUE(std::filesystem::exists(out + "/" + std::string(PayloadManifest[row].TargetName))) << row + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractRefuses,
    ::testing::Values(
        ExtractRefusal{"DamagedRow",
                       [](auto& r) {
                         // The size stays the same and one bit differs, so the digest has to catch
                         // it. Extraction stops before row 9 is written, which leaves 8 files.
                         for (TestResource& x : r)
                           if (x.Name == ResourceId::FromName("TEST9")) x.Data.back() ^= 0x20;
                       },
                       "row 9 (imgscan64.dl_, TEST9): damaged: not the bytes that the build recorded (digest ",
                       8, false},
        ExtractRefusal{"DamagedSetupExUnderscore",
                       [](auto& r) {
                         // One byte less changes the size as well, and the expected text stops at
                         // the opening parenthesis, before the reason. Rows 1 to 22 are written by
                         // then.
                         for (TestResource& x : r)
                           if (x.Name == ResourceId::FromName("TEST23")) x.Data.resize(x.Data.size() - 1);
                       },
                       "row 23 (Setup.ex_, TEST23): damaged: not the bytes that the build recorded (", 22, false},
        ExtractRefusal{"NoDigestTable",
                       [](auto& r) {
                         // Without recorded digests no row can be checked, so extraction must
                         // refuse before the first file.
                         std::erase_if(r, [](const TestResource& x) { return x.Name == ResourceId::FromName("DIGESTS"); });
                       },
                       "setup.exe: digest table (RCDATA/DIGESTS): the launcher has none; it would write nothing", 0,
                       false},
        // Row 23 as recorded, but the "Setup.exe" it decodes to is not.
        ExtractRefusal{"DecodedInstallerNotTheRecordedOne",
                       [](auto& r) {
                         // The changed content is packed into a proper container and row 23 passes
                         // its check, so all 24 rows are written. The fault shows only once the
                         // decoded result is compared with the installer's own entry, and that
                         // result must not be left on disk.
                         std::vector<std::uint8_t> other = LauncherLikeContent(kInstallerRow);
                         other[0] ^= 0x01;
                         for (TestResource& x : r)
                           if (x.Name == ResourceId::FromName("TEST23")) x.Data = EncodeContainer(other);
                         // Row 23 recorded as it now is; "Setup.exe" as before.
                         RecordDigests(r);
                       },
                       "/out/Setup.exe: decoded, not the one that the build recorded (digest ", 24, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
