// hzl pack and hzl test as a user runs them: exit codes, messages, and what
// is left on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lzh/encoder.h"
#include "tests/host/codec_support.h"
#include "tests/host/hzl_run_support.h"
#include "tests/host/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;

// --- pack

TEST(HzlPack, PacksAFileThatDecodesToIt) {
  ScratchDir dir;
  // The same seed data is used twice below: the file must equal what EncodeContainer makes of it,
  // and must also decode back to it, so a fault shared by tool and encoder still shows in the
  // decoding.
  const auto input = MakeData(DataKind::kBinary, 70000);
  WriteFileBytes(dir / "in.dll", input);
  const HzlRun run = RunHzl({"pack", dir / "in.dll", dir / "out.hzl"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_THAT(run.err, IsEmpty());
  const auto container = ReadFileBytes(dir / "out.hzl");
  EXPECT_TRUE(container == EncodeContainer(input));
  EXPECT_TRUE(DecodeAsLauncher(container, "out.hzl") == input);
  // The exact listing also proves that no temporary file stays beside the output.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.dll", "out.hzl"}));
}

TEST(HzlPack, ReplacesAnExistingOutput) {
  ScratchDir dir;
  // The old output is far longer than the container that replaces it, the case in which writing
  // over it without truncation would leave old bytes at the end.
  WriteFileBytes(dir / "out.hzl", std::vector<std::uint8_t>(100000, 'x'));
  EXPECT_EQ(RunHzl({"pack", DataPath("gpl3.txt"), dir / "out.hzl"}).status, 0);
  EXPECT_TRUE(DecodeAsLauncher(ReadFileBytes(dir / "out.hzl"), "out.hzl") == ReadFixture("gpl3.txt"));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.hzl"});
}

TEST(HzlPack, ReadsStandardInputAndWritesStandardOutput) {
  ScratchDir dir;
  // Standard output is sent to a file because the container is binary; run.out is then empty, so
  // the bytes are read back from that file.
  const HzlRun run = RunHzl({"pack", "-", "-"}, DataPath("words.txt"), dir / "stdout");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, IsEmpty());
  EXPECT_TRUE(ReadFileBytes(dir / "stdout") == EncodeContainer(ReadFixture("words.txt")));
}

TEST(HzlPack, PacksAnEmptyFile) {
  ScratchDir dir;
  WriteFileBytes(dir / "empty", {});
  EXPECT_EQ(RunHzl({"pack", dir / "empty", dir / "empty.hzl"}).status, 0);
  // An empty input gives the eight header bytes alone: the four-byte mark and a size of 0, with no
  // stream after them.
  EXPECT_EQ(ReadFileBytes(dir / "empty.hzl"), (std::vector<std::uint8_t>{'!', 'H', 'Z', 'L', 0, 0, 0, 0}));
}

TEST(HzlPack, ShowsNoProgressWhenStderrIsNotATerminal) {
  ScratchDir dir;
  // 5 << 20 is 5242880 bytes, a long enough run for progress to be worth showing. RunHzl sends
  // standard error to a file, so nothing may appear there.
  WriteFileBytes(dir / "big", MakeData(DataKind::kMixed, 5 << 20));
  const HzlRun run = RunHzl({"pack", dir / "big", dir / "big.hzl"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, IsEmpty());
}

// One command line that must fail. A status of 1 means that the work on the files failed, 2 that
// the command line itself was wrong; the message need only occur somewhere in standard error.
struct PackFailure {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  int status;
  const char* message;
};

class HzlPackFails : public testing::TestWithParam<PackFailure> {};

// Each case starts from the same folder, one old file and one empty subfolder, and must leave it
// exactly so whatever the failure.
TEST_P(HzlPackFails, WithAMessageAndNothingWritten) {
  ScratchDir dir;
  WriteFileBytes(dir / "existing.hzl", Bytes{'o', 'l', 'd'});
  fs::create_directory(dir / "folder");
  std::vector<std::string> args;
  // The cases are built before any scratch folder exists, so their paths carry a placeholder that
  // is resolved here: "@/missing" becomes dir / "missing", while "pack" or a fixture's full path
  // passes unchanged.
  for (const std::string& a : GetParam().args)
    args.push_back(a.rfind("@/", 0) == 0 ? dir / a.substr(2) : a);
  const HzlRun run = RunHzl(args);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_THAT(run.err, HasSubstr(GetParam().message));
  // Nothing half-written, and an existing output is as it was.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"existing.hzl", "folder"}));
  // The listing compares names only, so an output that was truncated or overwritten would show up
  // just here.
  EXPECT_EQ(ReadFileBytes(dir / "existing.hzl"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

// The cases with an unusable input name existing.hzl as output, which catches an output opened too
// early. The usage cases name files that do not exist: a status of 2 rather than 1 shows that the
// arguments are checked before any file is opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, HzlPackFails,
    testing::Values(
        PackFailure{"MissingInput", {"pack", "@/missing", "@/existing.hzl"}, 1, "hzl: pack: "},
        PackFailure{"InputIsAFolder", {"pack", "@/folder", "@/existing.hzl"}, 1, "Is a directory"},
        PackFailure{"OutputIsAFolder", {"pack", DataPath("gpl3.txt"), "@/folder"}, 1, "hzl: pack: "},
        PackFailure{"OutputFolderMissing",
                    {"pack", DataPath("gpl3.txt"), "@/no/such/out.hzl"},
                    1,
                    "out.hzl"},
        PackFailure{"NoArguments", {"pack"}, 2, "expects IN and OUT"},
        PackFailure{"OneArgument", {"pack", "@/existing.hzl"}, 2, "expects IN and OUT"},
        PackFailure{"ThreeArguments", {"pack", "@/a", "@/b", "@/c"}, 2, "expects IN and OUT"},
        PackFailure{"UnknownOption", {"pack", "--fast", "@/a", "@/b"}, 2, "unknown option '--fast'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HzlPack, MissingInputIsNamed) {
  ScratchDir dir;
  const HzlRun run = RunHzl({"pack", dir / "missing", dir / "out.hzl"});
  EXPECT_EQ(run.status, 1);
  // The whole text is compared, so the path, the system's reason and the single line end are all
  // fixed, where the table above checks only a part.
  EXPECT_EQ(run.err, "hzl: pack: " + dir / "missing" + ": No such file or directory\n");
}

TEST(HzlPack, RefusesAFileOfTwoGibibytes) {
  // A sparse file: the size is refused before a byte of it is read.
  ScratchDir dir;
  std::ofstream(dir / "huge").close();
  // 1 << 31 is 2147483648, one more than the largest size allowed. The shift is done in uintmax_t
  // because the result does not fit a 32-bit int.
  fs::resize_file(dir / "huge", std::uintmax_t{1} << 31);
  const HzlRun run = RunHzl({"pack", dir / "huge", dir / "huge.hzl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "hzl: pack: " + dir / "huge" +
                         ": file of 2147483648 bytes is too large: a container holds at most "
                         "2147483647 bytes (2 GiB - 1)\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"huge"});
}

TEST(HzlPack, HelpDescribesTheCommand) {
  const HzlRun run = RunHzl({"pack", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("usage: hzl pack [-q] IN OUT"));
  EXPECT_THAT(run.out, HasSubstr("2 GiB"));
  EXPECT_THAT(run.err, IsEmpty());
}

// --- test

TEST(HzlTest, ReportsGoodContainers) {
  ScratchDir dir;
  // One container is made by the encoder here and two are stored fixtures; the output must have
  // one line for each, in the order of the arguments.
  WriteFileBytes(dir / "gpl3.hzl", EncodeContainer(ReadFixture("gpl3.txt")));
  const HzlRun run =
      RunHzl({"test", dir / "gpl3.hzl", DataPath("words.hzl"), DataPath("size-zero.hzl")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, dir / "gpl3.hzl" + ": good\n" + DataPath("words.hzl") + ": good\n" +
                         DataPath("size-zero.hzl") + ": good\n");
  EXPECT_THAT(run.err, IsEmpty());
}

// A fixture that hzl test must reject, and the text expected after "bad: " on its line.
struct BadContainer {
  const char* file;
  const char* reason;
};

class HzlTestBad : public testing::TestWithParam<BadContainer> {};

TEST_P(HzlTestBad, IsReportedWithItsReason) {
  const std::string path = DataPath(GetParam().file);
  const HzlRun run = RunHzl({"test", path});
  EXPECT_EQ(run.status, 1);
  // The comparison is exact, so the reason must be the only thing printed to standard output.
  EXPECT_EQ(run.out, path + ": bad: " + GetParam().reason + "\n");
}

// The reasons that begin with "Lzrw1" contain the file's path, so the data folder is joined in at
// compile time and must be spelled as DataPath spells it. In the cut streams the counts add up:
// 35149 - 17310 = 17839 bytes missing.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, HzlTestBad,
    testing::Values(
        BadContainer{"not-a-container.hzl", "Lzrw1 : " VELMORA_TEST_DATA_DIR
                                            "/not-a-container.hzl : NOT A COMPRESSED FILE !"},
        BadContainer{"short-3.hzl",
                     "Lzrw1 : ERROR READING FROM " VELMORA_TEST_DATA_DIR "/short-3.hzl !"},
        BadContainer{"short-6.hzl",
                     "Lzrw1 : ERROR READING FROM " VELMORA_TEST_DATA_DIR "/short-6.hzl !"},
        BadContainer{"size-negative.hzl",
                     "declares a negative size (-2147483648): it decodes to nothing"},
        BadContainer{"header-only.hzl",
                     "the stream is cut short: it ends after 0 of the 2 bytes it declares (2 bytes missing)"},
        BadContainer{"gpl3-cut.hzl",
                     "the stream is cut short: it ends after 17310 of the 35149 bytes it declares (17839 bytes missing)"}),
    [](const auto& info) {
      // GoogleTest allows no dots or hyphens in a parameter's name, so "gpl3-cut.hzl" becomes
      // "gpl3cut". Two fixtures that differ only in those characters would collide.
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::erase(name, '-');
      return name;
    });

TEST(HzlTest, ACutStreamThatStillEndsOnTheSizeIsBad) {
  // Size 1 and no stream at all: zero bits decode to exactly one byte (the
  // initial tree's all-zero code is a literal), so only the stream check
  // sees that bits are missing.
  ScratchDir dir;
  WriteFileBytes(dir / "cut.hzl", Bytes{'!', 'H', 'Z', 'L', 1, 0, 0, 0});
  // Checks the premise first: the decoded size is right, so a failure below can come only from the
  // missing bits.
  ASSERT_EQ(DecodeAsLauncher(ReadFileBytes(dir / "cut.hzl"), "cut.hzl").size(), 1u);
  const HzlRun run = RunHzl({"test", dir / "cut.hzl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            dir / "cut.hzl" +
                ": bad: the stream is cut short: it ends after 0 of the 1 byte it declares (1 byte missing)\n");
}

TEST(HzlTest, AnOvershootingStreamIsBad) {
  // 61 equal bytes declared as 60: the last copy runs past the declared size.
  ScratchDir dir;
  auto container = EncodeContainer(std::vector<std::uint8_t>(61, 'a'));
  // Byte 4 is the lowest byte of the size, stored low byte first. As 61 fits in it, this one write
  // changes the declared size to 60 and leaves the stream alone.
  container[4] = 60;
  WriteFileBytes(dir / "long.hzl", container);
  const HzlRun run = RunHzl({"test", dir / "long.hzl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr(": bad: decodes to 61 bytes, 1 more than the declared 60"));
}

TEST(HzlTest, ReportsEveryFileAndFailsIfAnyIsBad) {
  ScratchDir dir;
  // The missing file stands second and a bad one third, so the good report for the last file
  // proves that neither stops the run. A file that cannot be read is reported on standard error, a
  // bad container on standard output.
  const HzlRun run = RunHzl({"test", DataPath("gpl3.hzl"), dir / "missing", DataPath("short-3.hzl"),
                          DataPath("random64k.hzl")});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr(DataPath("gpl3.hzl") + ": good\n"));
  EXPECT_THAT(run.out, HasSubstr(DataPath("short-3.hzl") + ": bad: "));
  EXPECT_THAT(run.out, HasSubstr(DataPath("random64k.hzl") + ": good\n"));
  EXPECT_EQ(run.err, "hzl: test: " + dir / "missing" + ": No such file or directory\n");
}

TEST(HzlTest, QuietPrintsOnlyTheBad) {
  const HzlRun run = RunHzl({"test", "-q", DataPath("gpl3.hzl"), DataPath("gpl3-cut.hzl")});
  EXPECT_EQ(run.status, 1);
  // Equality, not a substring, shows that the good file's line is left out.
  EXPECT_EQ(run.out, DataPath("gpl3-cut.hzl") +
                         ": bad: the stream is cut short: it ends after 17310 of the 35149 bytes it declares (17839 bytes missing)\n");
}

TEST(HzlTest, ReadsStandardInput) {
  const HzlRun run = RunHzl({"test", "-"}, DataPath("zeros1m.hzl"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "standard input: good\n");
}

TEST(HzlTest, HelpDescribesTheCommand) {
  const HzlRun run = RunHzl({"test", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("usage: hzl test [-q] IN..."));
}

TEST(HzlPackAndTest, PackedFixturesTestGood) {
  ScratchDir dir;
  for (const char* name : {"gpl3.txt", "words.txt", "random64k.bin"}) {
    // The output keeps the fixture's own name, such as words.txt, so neither command may depend on
    // a .hzl ending.
    EXPECT_EQ(RunHzl({"pack", DataPath(name), dir / name}).status, 0);
    const HzlRun run = RunHzl({"test", dir / name});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(DecodeAsLauncher(ReadFileBytes(dir / name), name) == ReadFixture(name));
  }
}

}  // namespace
