// hzl unpack and hzl info as a user runs them: exit codes, messages, and what
// is left on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lzh/encoder.h"
#include "tests/host/hzl_run_support.h"
#include "tests/host/test_support.h"

namespace {

using testing::HasSubstr;

// Both spellings of the help switch are tried, --help for hzl itself and for unpack, -h for info.
// The texts are matched by fragments, so the help can be reworded as long as the command names,
// the usage lines and the note about the temporary file stay.
TEST(HzlHelp, SaysWhatEachCommandDoes) {
  const HzlRun top = RunHzl({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_THAT(top.out, HasSubstr("unpack"));
  EXPECT_THAT(top.out, HasSubstr("info"));
  const HzlRun unpack = RunHzl({"unpack", "--help"});
  EXPECT_EQ(unpack.status, 0);
  EXPECT_THAT(unpack.out, HasSubstr("usage: hzl unpack"));
  EXPECT_THAT(unpack.out, HasSubstr("temporary file beside OUT"));
  const HzlRun info = RunHzl({"info", "-h"});
  EXPECT_EQ(info.status, 0);
  EXPECT_THAT(info.out, HasSubstr("usage: hzl info"));
}

TEST(HzlUnpack, DecodesAContainerAndLeavesNothingElse) {
  ScratchDir dir;
  const HzlRun r = RunHzl({"unpack", DataPath("words.hzl"), dir / "words.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A plain success must be silent: even a harmless notice on standard error fails here.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir / "words.txt"), ReadFileBytes(DataPath("words.txt")));
  // The listing of the whole folder is compared, not just OUT looked up, so a temporary file left
  // beside it would fail the test.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"words.txt"});
}

TEST(HzlUnpack, ReplacesAnExistingOutputOnSuccess) {
  ScratchDir dir;
  // The old file is longer than the 35149 bytes that gpl3.hzl declares. If unpack wrote over it
  // without cutting it, the tail of x bytes would remain and the comparison below would fail.
  WriteFileBytes(dir / "out", Bytes(100000, 'x'));
  // The position of -q matters: in front of any command it is a usage error, while the next run
  // accepts the same switch after unpack.
  EXPECT_EQ(RunHzl({"-q"}).status, 2);  // not a command
  const HzlRun r = RunHzl({"unpack", "-q", DataPath("gpl3.hzl"), dir / "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir / "out"), ReadFileBytes(DataPath("gpl3.txt")));
}

// Failures: the driver's own message, a line about OUT, status 1, and OUT as
// it was before.
struct FailureCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and made of letters,
  // digits or underscores.
  const char* name;
  const char* input;  // fixture, or "" for a missing input
  // Must contain {in}, which the test replaces with the real path. Without it find() returns npos
  // and replace() throws std::out_of_range.
  std::string message;
};

class HzlUnpackFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HzlUnpackFailure, KeepsTheExistingOutput) {
  const FailureCase& c = GetParam();
  ScratchDir dir;
  // An empty input name selects a path in the fresh scratch folder that nothing has created.
  // Testing the first character is enough to tell the two cases apart.
  const std::string in = *c.input ? DataPath(c.input) : dir / "missing.hzl";
  WriteFileBytes(dir / "out", Bytes{'k', 'e', 'e', 'p'});
  const HzlRun r = RunHzl({"unpack", in, dir / "out"});
  EXPECT_EQ(r.status, 1);
  std::string message = c.message;
  message.replace(message.find("{in}"), 4, in);
  // The newline at the end pins the message to the end of its line, so extra text after it would
  // fail. The two checks below belong to the line about OUT.
  EXPECT_THAT(r.err, HasSubstr("hzl: unpack: " + message + "\n"));
  EXPECT_THAT(r.err, HasSubstr(dir / "out" + ": not written"));
  EXPECT_THAT(r.err, HasSubstr("the existing file is unchanged"));
  // The parentheses around the expected bytes are needed: the preprocessor does not treat braces
  // as grouping and would split the macro's arguments at the commas.
  EXPECT_EQ(ReadFileBytes(dir / "out"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out"}) << "temporary file left";
}

// The two short files end on either side of the 4-byte signature, one inside it after 3 bytes and
// one inside the size field after 6. Both must give the read error and not the signature error,
// which is kept for a file that could be read but starts differently.
INSTANTIATE_TEST_SUITE_P(
    DriverMessages, HzlUnpackFailure,
    testing::Values(FailureCase{"Missing", "", "Lzrw1 : Inputfile {in} not found !"},
                    FailureCase{"WrongSignature", "not-a-container.hzl",
                                "Lzrw1 : {in} : NOT A COMPRESSED FILE !"},
                    FailureCase{"ShortHeader", "short-6.hzl", "Lzrw1 : ERROR READING FROM {in} !"},
                    FailureCase{"ShortSignature", "short-3.hzl",
                                "Lzrw1 : ERROR READING FROM {in} !"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of KeepsTheExistingOutput: with no OUT beforehand, the message must not claim
// that an existing file is unchanged, and the failed run must not leave even an empty file.
TEST(HzlUnpack, NewOutputIsNotCreatedOnFailure) {
  ScratchDir dir;
  const HzlRun r = RunHzl({"unpack", DataPath("not-a-container.hzl"), dir / "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(dir / "out" + ": not written"));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("unchanged")));
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(HzlUnpack, OutputFolderMissing) {
  ScratchDir dir;
  const HzlRun r = RunHzl({"unpack", DataPath("gpl3.hzl"), dir / "nowhere/out"});
  EXPECT_EQ(r.status, 1);
  // The division binds tighter than the plus, so the path is built first. It is matched only up to
  // the folder, which leaves open the file name that the message gives after it.
  EXPECT_THAT(r.err, HasSubstr("hzl: unpack: " + dir / "nowhere/"));
  EXPECT_THAT(r.err, HasSubstr("No such file or directory"));
}

// The second and third arguments of RunHzl are the files that become standard input and standard
// output. The one entry expected in the folder is therefore the redirected output itself, and a
// temporary file would show up as a second one.
TEST(HzlUnpack, StandardInputAndOutput) {
  ScratchDir dir;
  const HzlRun r = RunHzl({"unpack", "-", "-"}, DataPath("gpl3.hzl"), dir / "decoded");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir / "decoded"), ReadFileBytes(DataPath("gpl3.txt")));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"decoded"});
}

// The input was given as "-", but the driver's message must name /dev/stdin. The plain text of
// gpl3.txt serves as input that has no signature.
TEST(HzlUnpack, StandardInputThatIsNotAContainer) {
  ScratchDir dir;
  const HzlRun r = RunHzl({"unpack", "-", dir / "out"}, DataPath("gpl3.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Lzrw1 : /dev/stdin : NOT A COMPRESSED FILE !"));
  EXPECT_TRUE(dir.Entries().empty());
}

// On Linux each write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
// The error may only surface when buffered output is flushed, so unpack must check that step too
// to reach status 1.
TEST(HzlUnpack, StandardOutputThatCannotBeWritten) {
  const HzlRun r = RunHzl({"unpack", DataPath("gpl3.hzl"), "-"}, "/dev/null", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("hzl: unpack: standard output: No space left on device"));
}

// A stream that ends before its declared size: the decode stops at the first
// bit that is not there, status 1, the count of missing bytes, no output.
struct CutCase {
  const char* name;
  // Takes the scratch folder because a case may have to create its container there, and the folder
  // exists only once the test runs.
  std::function<std::string(const ScratchDir&)> input;  // the container's path
  const char* declared;
  // The declared size less the bytes decoded before the cut, as printed. For gpl3-cut.hzl that is
  // 35149 - 17310 = 17839.
  const char* missing;
};

// Found by googletest through the argument's type. Without it a failing case would be shown as a
// dump of the struct's bytes.
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class HzlUnpackCutShort : public testing::TestWithParam<CutCase> {};

TEST_P(HzlUnpackCutShort, FailsWithTheMissingBytesAndWritesNothing) {
  const CutCase& c = GetParam();
  ScratchDir dir;
  const std::string in = c.input(dir);
  // Each container is unpacked twice, once to a file and once to standard output. Standard output
  // is redirected to a file in both rounds, so the check that it stays empty holds for both.
  for (const std::string& out : {dir / "out", std::string("-")}) {
    const HzlRun r = RunHzl({"unpack", in, out}, "/dev/null", dir / "stdout");
    EXPECT_EQ(r.status, 1) << out;
    // The message is matched in two pieces, and the count of decoded bytes between them is left
    // open. The declared and missing counts in the second piece already determine it.
    EXPECT_THAT(r.err, HasSubstr("hzl: unpack: " + in + ": the stream is cut short: it ends after "));
    EXPECT_THAT(r.err, HasSubstr(std::string(" of the ") + c.declared + " bytes it declares (" + c.missing +
                                 " bytes missing)\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    // With "-" as OUT this demands that no decoded byte goes out before the whole stream has
    // proved good. Writing while decoding would leave the first 17310 bytes of the half stream
    // here.
    EXPECT_EQ(ReadFileBytes(dir / "stdout"), Bytes{}) << "standard output";
  }
}

// The cases run from a stream cut in the middle, through a bare header whose 2 declared bytes are
// both missing, to the largest size a signed 32-bit field can hold.
INSTANTIATE_TEST_SUITE_P(
    Streams, HzlUnpackCutShort,
    testing::Values(CutCase{"HalfAStream", [](const ScratchDir&) { return DataPath("gpl3-cut.hzl"); }, "35149",
                            "17839"},
                    CutCase{"NoStreamAtAll", [](const ScratchDir&) { return DataPath("header-only.hzl"); }, "2", "2"},
                    // Eight bytes that declare 2 GiB: refused at once, not
                    // after decoding 2 GiB of zero bits.
                    CutCase{"TwoGibibytesDeclared",
                            [](const ScratchDir& d) {
                              // 0x7FFFFFFF is 2147483647, the number expected in the message as
                              // both declared and missing, since the empty stream yields no byte
                              // at all.
                              WriteFileBytes(d / "big.hzl", MakeContainer(0x7FFFFFFF, {}));
                              return d / "big.hzl";
                            },
                            "2147483647", "2147483647"}),
    [](const auto& info) { return std::string(info.param.name); });

// With --as-launcher a cut stream is a warning and not a failure: the status is 0, OUT is written
// and the verdict still goes to standard error.
TEST(HzlUnpack, AsLauncherWritesTheLaunchersBytesForACutStream) {
  ScratchDir dir;
  const HzlRun r = RunHzl({"unpack", "--as-launcher", DataPath("gpl3-cut.hzl"), dir / "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("gpl3-cut.hzl: the stream is cut short; the missing bits were decoded as zeros"));
  const Bytes out = ReadFileBytes(dir / "out");
  // One byte more than the 35149 that the header declares, so the output must not be clipped to
  // the declared size in this mode.
  EXPECT_EQ(out.size(), 35150u);
  // The digest fixes the content as well as the length, including the part decoded from zero bits.
  // It has to be computed anew if the fixture gpl3-cut.hzl changes.
  EXPECT_EQ(Sha256Hex(out), "3dc1a65125d6dad7b82ba8b288c638e9e0ce061a514973b8f2d5573a06eeaa19");

  // Writes to the same OUT again, this time from the whole stream. The switch alone must not cause
  // a warning.
  const HzlRun whole = RunHzl({"unpack", "--as-launcher", DataPath("gpl3.hzl"), dir / "out"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "") << "no warning for a whole stream";
}

// What 'hzl test' calls bad besides a stream cut short fails too, and writes
// nothing; --as-launcher writes the launcher's bytes with the verdict as a
// warning.
struct BadStreamCase {
  const char* name;
  // A function rather than the bytes themselves, so that a fixture is read when its test runs and
  // not while the cases are being registered.
  std::function<Bytes()> container;
  const char* verdict;
  // May differ from the declared size: 61 for a stream that declares 60, and 0 for a negative
  // size.
  std::size_t launcher_bytes;  // what the launcher writes of it
};

void PrintTo(const BadStreamCase& c, std::ostream* out) { *out << c.name; }

class HzlUnpackBadStream : public testing::TestWithParam<BadStreamCase> {};

TEST_P(HzlUnpackBadStream, FailsUnlessTheLaunchersBytesAreAskedFor) {
  const BadStreamCase& c = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir / "in.hzl", c.container());
  const HzlRun refused = RunHzl({"unpack", dir / "in.hzl", dir / "out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("hzl: unpack: " + dir / "in.hzl" + ": " + c.verdict + "\n"));
  // Must be checked before the second run, which creates the same file.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));

  const HzlRun launcher = RunHzl({"unpack", "--as-launcher", dir / "in.hzl", dir / "out"});
  EXPECT_EQ(launcher.status, 0) << launcher.err;
  // Compared as a whole, unlike the refused run above: in this mode the verdict is the only line
  // on standard error.
  EXPECT_EQ(launcher.err, "hzl: unpack: " + dir / "in.hzl" + ": " + c.verdict + "\n");
  EXPECT_EQ(ReadFileBytes(dir / "out").size(), c.launcher_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, HzlUnpackBadStream,
    testing::Values(BadStreamCase{"NegativeSize", [] { return ReadFixture("size-negative.hzl"); },
                                  "declares a negative size (-2147483648): it decodes to nothing", 0},
                    BadStreamCase{"LongerThanDeclared",
                                  [] {
                                    // The header is the 4-byte signature followed by the size with
                                    // its low byte first, so byte 4 alone turns the declared 61
                                    // into 60. The stream still decodes to 61 bytes, one more than
                                    // declared.
                                    Bytes c = EncodeContainer(Bytes(61, 'a'));
                                    c[4] = 60;
                                    return c;
                                  },
                                  "decodes to 61 bytes, 1 more than the declared 60", 61}),
    [](const auto& info) { return std::string(info.param.name); });

// The four hex numbers are the ASCII codes of the signature shown beside them. The runs of spaces
// are part of the match, so a change to the column layout has to be made here too.
TEST(HzlInfo, ShowsTheHeader) {
  const HzlRun r = RunHzl({"info", DataPath("gpl3.hzl")});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("21 48 5A 4C  \"!HZL\", ok"));
  EXPECT_THAT(r.out, HasSubstr("declared size  35149 bytes"));
  EXPECT_THAT(r.out, HasSubstr("stream         13251 bytes"));
}

// A size of zero or less is information here and not an error: the status stays 0 even for the
// negative size that unpack refuses. The hex form shows the same 32 bits in two's complement.
TEST(HzlInfo, SizesThatDecodeToNothing) {
  const HzlRun r = RunHzl({"info", DataPath("size-negative.hzl"), DataPath("size-zero.hzl")});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("-2147483648 (0x80000000): decodes to an empty file"));
  EXPECT_THAT(r.out, HasSubstr("0 (0x00000000): decodes to an empty file"));
}

// The fixture is only the header, so its stream counts 0 bytes although 2 are declared. The stream
// line is measured from the input and not taken from the header.
TEST(HzlInfo, StandardInput) {
  const HzlRun r = RunHzl({"info", "-"}, DataPath("header-only.hzl"));
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("declared size  2 bytes"));
  EXPECT_THAT(r.out, HasSubstr("stream         0 bytes"));
}

class HzlInfoNotAContainer : public testing::TestWithParam<FixtureCase> {};

TEST_P(HzlInfoNotAContainer, ExitsWith1) {
  const auto [fixture, cause] = GetParam();
  // A good file goes first, so the test can show that one bad argument sets the status to 1
  // without suppressing what was printed for the good one.
  const HzlRun r = RunHzl({"info", DataPath("gpl3.hzl"), DataPath(fixture)});
  EXPECT_EQ(r.status, 1);
  // A malformed file and a file that cannot be opened are reported in the same form, command, path
  // and cause, so one expectation serves both.
  EXPECT_THAT(r.err, HasSubstr("hzl: info: " + DataPath(fixture) + ": " + cause));
  EXPECT_THAT(r.out, HasSubstr("declared size  35149 bytes")) << "the good file is still shown";
}

// The two short files must be reported by their length and not as a wrong signature, even the one
// that is too short to hold a signature. No name function is given, so the cases are numbered from
// 0.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, HzlInfoNotAContainer,
    testing::Values(FixtureCase{"not-a-container.hzl", "not a container (wrong signature)"},
                    FixtureCase{"short-3.hzl", "not a container: 3 bytes"},
                    FixtureCase{"short-6.hzl", "not a container: 6 bytes"},
                    FixtureCase{"no-such-file.hzl", "No such file or directory"}));

}  // namespace
