// hzl unpack and hzl info as a user runs them: exit codes, messages, and what
// is left on disk.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/host/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

struct HzlRun {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs hzl with `args`; standard input from `stdin_path` (or /dev/null),
// standard output to `stdout_path` (or captured).
HzlRun Hzl(std::vector<std::string> args, const std::string& stdin_path = "/dev/null",
        const std::string& stdout_path = "") {
  ScratchDir capture;
  const std::string out_path = stdout_path.empty() ? capture / "stdout" : stdout_path;
  const std::string err_path = capture / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  args.insert(args.begin(), VELMORA_HZL_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, VELMORA_HZL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start hzl");
  int status = 0;
  waitpid(pid, &status, 0);
  const auto text = [](const std::string& p) {
    const Bytes b = ReadFileBytes(p);
    return std::string(b.begin(), b.end());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          stdout_path.empty() ? text(out_path) : "", text(err_path)};
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HzlHelp, SaysWhatEachCommandDoes) {
  const HzlRun top = Hzl({"--help"});
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_THAT(top.out, HasSubstr("unpack"));
  EXPECT_THAT(top.out, HasSubstr("info"));
  const HzlRun unpack = Hzl({"unpack", "--help"});
  EXPECT_EQ(unpack.exit_code, 0);
  EXPECT_THAT(unpack.out, HasSubstr("usage: hzl unpack"));
  EXPECT_THAT(unpack.out, HasSubstr("temporary file beside OUT"));
  const HzlRun info = Hzl({"info", "-h"});
  EXPECT_EQ(info.exit_code, 0);
  EXPECT_THAT(info.out, HasSubstr("usage: hzl info"));
}

class HzlUsage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HzlUsage, IsAnErrorWithStatus2) {
  const HzlRun r = Hzl(GetParam());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr("--help"));
}

INSTANTIATE_TEST_SUITE_P(BadArguments, HzlUsage,
                         testing::Values(std::vector<std::string>{"unpack"},
                                         std::vector<std::string>{"unpack", "a"},
                                         std::vector<std::string>{"unpack", "a", "b", "c"},
                                         std::vector<std::string>{"unpack", "--fast", "a", "b"},
                                         std::vector<std::string>{"info"},
                                         std::vector<std::string>{"info", "--size", "a"}));

TEST(HzlUnpack, DecodesAContainerAndLeavesNothingElse) {
  ScratchDir dir;
  const HzlRun r = Hzl({"unpack", DataPath("words.hzl"), dir / "words.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir / "words.txt"), ReadFileBytes(DataPath("words.txt")));
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"words.txt"});
}

TEST(HzlUnpack, ReplacesAnExistingOutputOnSuccess) {
  ScratchDir dir;
  WriteFileBytes(dir / "out", Bytes(100000, 'x'));
  EXPECT_EQ(Hzl({"-q"}).exit_code, 2);  // not a command
  const HzlRun r = Hzl({"unpack", "-q", DataPath("gpl3.hzl"), dir / "out"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir / "out"), ReadFileBytes(DataPath("gpl3.txt")));
}

// Failures: the driver's own message, a line about OUT, status 1, and OUT as
// it was before.
struct FailureCase {
  const char* name;
  const char* input;  // fixture, or "" for a missing input
  std::string message;
};

class HzlUnpackFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HzlUnpackFailure, KeepsTheExistingOutput) {
  const FailureCase& c = GetParam();
  ScratchDir dir;
  const std::string in = *c.input ? DataPath(c.input) : dir / "missing.hzl";
  WriteFileBytes(dir / "out", Bytes{'k', 'e', 'e', 'p'});
  const HzlRun r = Hzl({"unpack", in, dir / "out"});
  EXPECT_EQ(r.exit_code, 1);
  std::string message = c.message;
  message.replace(message.find("{in}"), 4, in);
  EXPECT_THAT(r.err, HasSubstr("hzl: unpack: " + message + "\n"));
  EXPECT_THAT(r.err, HasSubstr(dir / "out" + ": not written"));
  EXPECT_THAT(r.err, HasSubstr("the existing file is unchanged"));
  EXPECT_EQ(ReadFileBytes(dir / "out"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"out"}) << "temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    DriverMessages, HzlUnpackFailure,
    testing::Values(FailureCase{"Missing", "", "Lzrw1 : Inputfile {in} not found !"},
                    FailureCase{"WrongSignature", "not-a-container.hzl",
                                "Lzrw1 : {in} : NOT A COMPRESSED FILE !"},
                    FailureCase{"ShortHeader", "short-6.hzl", "Lzrw1 : ERROR READING FROM {in} !"},
                    FailureCase{"ShortSignature", "short-3.hzl",
                                "Lzrw1 : ERROR READING FROM {in} !"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HzlUnpack, NewOutputIsNotCreatedOnFailure) {
  ScratchDir dir;
  const HzlRun r = Hzl({"unpack", DataPath("not-a-container.hzl"), dir / "out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr(dir / "out" + ": not written"));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("unchanged")));
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(HzlUnpack, OutputFolderMissing) {
  ScratchDir dir;
  const HzlRun r = Hzl({"unpack", DataPath("gpl3.hzl"), dir / "nowhere/out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("hzl: unpack: " + dir / "nowhere/"));
  EXPECT_THAT(r.err, HasSubstr("No such file or directory"));
}

TEST(HzlUnpack, StandardInputAndOutput) {
  ScratchDir dir;
  const HzlRun r = Hzl({"unpack", "-", "-"}, DataPath("gpl3.hzl"), dir / "decoded");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir / "decoded"), ReadFileBytes(DataPath("gpl3.txt")));
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"decoded"});
}

TEST(HzlUnpack, StandardInputThatIsNotAContainer) {
  ScratchDir dir;
  const HzlRun r = Hzl({"unpack", "-", dir / "out"}, DataPath("gpl3.txt"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Lzrw1 : /dev/stdin : NOT A COMPRESSED FILE !"));
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(HzlUnpack, StandardOutputThatCannotBeWritten) {
  const HzlRun r = Hzl({"unpack", DataPath("gpl3.hzl"), "-"}, "/dev/null", "/dev/full");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("hzl: unpack: standard output: No space left on device"));
}

TEST(HzlInfo, ShowsTheHeader) {
  const HzlRun r = Hzl({"info", DataPath("gpl3.hzl")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("21 48 5A 4C  \"!HZL\", ok"));
  EXPECT_THAT(r.out, HasSubstr("declared size  35149 bytes"));
  EXPECT_THAT(r.out, HasSubstr("stream         13251 bytes"));
}

TEST(HzlInfo, SizesThatDecodeToNothing) {
  const HzlRun r = Hzl({"info", DataPath("size-negative.hzl"), DataPath("size-zero.hzl")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("-2147483648 (0x80000000): decodes to an empty file"));
  EXPECT_THAT(r.out, HasSubstr("0 (0x00000000): decodes to an empty file"));
}

TEST(HzlInfo, StandardInput) {
  const HzlRun r = Hzl({"info", "-"}, DataPath("header-only.hzl"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("declared size  2 bytes"));
  EXPECT_THAT(r.out, HasSubstr("stream         0 bytes"));
}

class HzlInfoNotAContainer : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(HzlInfoNotAContainer, ExitsWith1) {
  const auto [fixture, cause] = GetParam();
  const HzlRun r = Hzl({"info", DataPath("gpl3.hzl"), DataPath(fixture)});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("hzl: info: " + DataPath(fixture) + ": " + cause));
  EXPECT_THAT(r.out, HasSubstr("declared size  35149 bytes")) << "the good file is still shown";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HzlInfoNotAContainer,
    testing::Values(std::pair{"not-a-container.hzl", "not a container (wrong signature)"},
                    std::pair{"short-3.hzl", "not a container: 3 bytes"},
                    std::pair{"short-6.hzl", "not a container: 6 bytes"},
                    std::pair{"no-such-file.hzl", "No such file or directory"}));

}  // namespace
