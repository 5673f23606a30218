// The payload description: what a release engineer writes, and every way in
// which it can stop the build, each message naming the row and the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lzh/encoder.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"
#include "tools/payload_builder/payload_description.h"

using namespace payload_test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Every row, "TARGET = src/TARGET.in".
std::string FullDescription() {
  std::string text;
  for (const PayloadRow& r : PayloadManifest)
    text += std::string(r.TargetName) + " = src/" + std::string(r.TargetName) + ".in\n";
  return text;
}

// Only the first match is replaced. A missing `from` throws instead of returning the text
// unchanged, so a renamed row can't leave a test running on an undamaged description.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the description");
  return text.replace(at, from.size(), to);
}

TEST(ParseDescription, ReadsEveryRowWithCommentsBlanksAndPathsResolved) {
  // The text opens with the UTF-8 byte order mark, which has to be dropped before the first line
  // can be seen to start with "#".
  std::string text = "\xEF\xBB\xBF# Velmora 2024\r\n\r\n   # indented comment\n" + FullDescription();
  // Blanks and tabs around the name and the file go away, while the space inside "with space" has
  // to stay.
  text = Replace(text, "Setup.lst = src/Setup.lst.in", "  Setup.lst\t=\t/abs/with space/Setup.lst  ");
  // A row that ends in CR LF must not keep the CR as the last character of its file name.
  text = Replace(text, "Readme.txt = src/Readme.txt.in\n", "Readme.txt = src/Readme.txt.in\r\n");
  const PayloadDescription d = ParseDescription(text, "payload.txt", "/base/dir");
  EXPECT_EQ(d.Rows[0].Source, "/base/dir/src/velmora.ex_.in");
  EXPECT_EQ(d.Rows[0].Line, 4);
  EXPECT_EQ(d.Rows[12].Source, "/base/dir/src/Readme.txt.in");
  EXPECT_EQ(d.Rows[23].Source, "/abs/with space/Setup.lst");
  // With an empty base folder the path stays relative; joining it with "/" would turn it into an
  // absolute one.
  EXPECT_EQ(ParseDescription(FullDescription(), "p", "").Rows[5].Source, "src/HelpView.ex_.in");
}

// How a row's file counts from the description's folder on Linux: only "/"
// separates and only a leading "/" makes a path absolute; a backslash or a
// colon is part of a name here (Windows reads them as hzl.exe's tests show).
struct PathCase {
  const char* base_dir;
  const char* file;
  // The exact text expected in Rows[0].Source; nothing is looked up on disk.
  const char* source;
};

class RowPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(RowPaths, ResolveAgainstTheDescriptionsFolder) {
  // Only the first row changes. The other rows must stay, because a description that lacks a row
  // is refused and would yield no path to compare.
  const std::string text =
      Replace(FullDescription(), "velmora.ex_ = src/velmora.ex_.in", std::string("velmora.ex_ = ") + GetParam().file);
  EXPECT_EQ(ParseDescription(text, "payload.txt", GetParam().base_dir).Rows[0].Source, GetParam().source);
}

// The base folder and the file are joined with one "/", added only when the base doesn't end in
// one: "/base/dir" and "/base/dir/" both lead to a single separator. "/base\" still gets its "/",
// because the backslash is the last character of the folder's name. "C:\a.bin" has no leading "/"
// and so counts as relative.
INSTANTIATE_TEST_SUITE_P(
    OnLinux, RowPaths,
    ::testing::Values(PathCase{"/base/dir", "sub/a.bin", "/base/dir/sub/a.bin"},
                      PathCase{"/base/dir/", "a.bin", "/base/dir/a.bin"},
                      PathCase{"base", "a.bin", "base/a.bin"},
                      PathCase{"/base", "/abs/a.bin", "/abs/a.bin"},
                      PathCase{"/base", "back\\slash.bin", "/base/back\\slash.bin"},
                      PathCase{"/base\\", "a.bin", "/base\\/a.bin"},
                      PathCase{"/base", "C:\\a.bin", "/base/C:\\a.bin"},
                      PathCase{"", "sub/a.bin", "sub/a.bin"}));

struct BadDescription {
  const char* label;
  // A function, so that the text is built when the test runs. If Replace finds nothing, its
  // exception fails that one case and not the registration of them all.
  std::function<std::string()> text;
  std::vector<std::string> messages;  // exactly these, in this order
};

class BadDescriptions : public ::testing::TestWithParam<BadDescription> {};

TEST_P(BadDescriptions, StopWithEveryProblemNamed) {
  try {
    ParseDescription(GetParam().text(), "payload.txt", "/d");
    // Without this a description that parses cleanly would pass the test, since the comparison
    // happens only in the handler.
    FAIL() << "no error";
  } catch (const DescriptionError& e) {
    EXPECT_EQ(e.Problems(), GetParam().messages);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDescriptions,
    ::testing::Values(
        BadDescription{"MissingRow",
                       [] { return Replace(FullDescription(), "Setup.lst = src/Setup.lst.in\n", ""); },
                       {"payload.txt: row 24 (Setup.lst, TEST24): missing: no line gives its file"}},
        BadDescription{"RepeatedRow",
                       [] { return FullDescription() + "imgcore64.dl_ = other.dll\n"; },
                       {"payload.txt:25: row 7 (imgcore64.dl_, TEST7): named again, with other.dll (first on line 7)"}},
        BadDescription{"UnknownRow",
                       [] { return FullDescription() + "velmora.exe = bin/velmora.exe\n"; },
                       {"payload.txt:25: unknown row 'velmora.exe' (file bin/velmora.exe): not one of the 24 target names of the "
                        "payload table"}},
        BadDescription{"CaseMatters",
                       [] { return Replace(FullDescription(), "Setup.lst =", "setup.lst ="); },
                       {"payload.txt:24: unknown row 'setup.lst' (file src/Setup.lst.in): not one of the 24 target names of the "
                        "payload table",
                        "payload.txt: row 24 (Setup.lst, TEST24): missing: no line gives its file"}},
        BadDescription{"NoEqualsSign",
                       [] { return Replace(FullDescription(), "Readme.txt = ", "Readme.txt  "); },
                       {"payload.txt:13: expected 'TARGET = FILE', found 'Readme.txt  src/Readme.txt.in'",
                        "payload.txt: row 13 (Readme.txt, TEST13): missing: no line gives its file"}},
        BadDescription{"NoFile",
                       [] { return Replace(FullDescription(), "Setup.ex_ = src/Setup.ex_.in", "Setup.ex_ = "); },
                       {"payload.txt:23: row 23 (Setup.ex_, TEST23): no file given"}},
        BadDescription{"Empty", [] { return std::string("# nothing yet\n"); },
                       [] {
                         // With no row at all, each one is reported in table order, so the
                         // expected list is generated instead of being typed out.
                         std::vector<std::string> all;
                         for (std::size_t i = 0; i < kPayloadRowCount; ++i)
                           all.push_back("payload.txt: " + RowLabel(i) + ": missing: no line gives its file");
                         return all;
                       }()}),
    [](const auto& info) { return std::string(info.param.label); });

// Real files on disk for the checks of the sources.
class DescriptionSources : public ::testing::Test {
 protected:
  // Runs again for each test, so damage done by one doesn't reach the next. The one-byte sources
  // aren't containers, so the untouched folder loads without a problem.
  void SetUp() override {
    std::filesystem::create_directories(dir_ + "/src");
    for (std::size_t i = 0; i < kPayloadRowCount; ++i) Write("src/" + std::string(PayloadManifest[i].TargetName) + ".in", "x");
    Write("payload.txt", FullDescription());
  }
  // Replaces a file that exists. The temporary stream is destroyed at the end of the statement,
  // which flushes and closes the file before anything loads it.
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  // An empty list means that the description loaded. Only DescriptionError is turned into a list;
  // another exception escapes and fails the test.
  std::vector<std::string> Problems() {
    try {
      LoadDescription(dir_ + "/payload.txt");
    } catch (const DescriptionError& e) {
      return e.Problems();
    }
    return {};
  }
  ScratchDir scratch_;
  // Must stay below scratch_: members are initialised in the order of their declaration, and this
  // one reads scratch_.
  const std::string dir_ = scratch_.path().string();
};

TEST_F(DescriptionSources, GoodFilesPassAndTheirSizesAreKept) {
  // Seven characters and the newline make the 8 bytes expected below.
  Write("src/Setup.lst.in", "[Setup]\n");
  const PayloadDescription d = LoadDescription(dir_ + "/payload.txt");
  EXPECT_EQ(d.Rows[23].SourceSize, 8u);
  EXPECT_EQ(d.Rows[23].Source, dir_ + "/src/Setup.lst.in");
}

TEST_F(DescriptionSources, EveryMissingOrWrongFileIsNamedWithItsRow) {
  // The files are damaged in another order than the table's, while the report has to come in row
  // order: 3, 13, 15, 24.
  std::filesystem::remove(dir_ + "/src/Sorter.ex_.in");
  std::filesystem::remove(dir_ + "/src/Setup.lst.in");
  std::filesystem::remove(dir_ + "/src/Readme.txt.in");
  std::filesystem::create_directory(dir_ + "/src/Readme.txt.in");
  std::filesystem::remove(dir_ + "/src/regdata.dat.in");
  // Opening a FIFO for reading waits for a writer, so the loader has to look at the file's type
  // before it opens it, or this test would hang.
  ASSERT_EQ(::mkfifo((dir_ + "/src/regdata.dat.in").c_str(), 0600), 0);
  const std::string p = dir_ + "/payload.txt:";
  EXPECT_THAT(Problems(),
              ElementsAre(p + "3: row 3 (Sorter.ex_, TEST3): " + dir_ + "/src/Sorter.ex_.in: No such file or directory",
                          p + "13: row 13 (Readme.txt, TEST13): " + dir_ + "/src/Readme.txt.in: is a folder, not a file",
                          p + "15: row 15 (regdata.dat, TEST15): " + dir_ + "/src/regdata.dat.in: is not a regular file",
                          p + "24: row 24 (Setup.lst, TEST24): " + dir_ + "/src/Setup.lst.in: No such file or directory"));
}

TEST_F(DescriptionSources, UnreadableFileIsNamed) {
  ::chmod((dir_ + "/src/Gallery.ex_.in").c_str(), 0);
  // Shared by both ways of running the check, so that root and other users expect the same single
  // problem.
  const auto named = ElementsAre(AllOf(HasSubstr("row 2 (Gallery.ex_, TEST2)"), HasSubstr("Gallery.ex_.in: cannot be read")));
  if (::geteuid() != 0) {
    EXPECT_THAT(Problems(), named);
    return;
  }
  // Root reads every file: check as user nobody, in a child process that
  // gives up root first. The folders must let nobody in.
  ::chmod(dir_.c_str(), 0755);
  ::chmod((dir_ + "/src").c_str(), 0755);
  // The child gives up the group before the user, because after setuid it would no longer have the
  // right to change its group. Its exit code tells the outcomes apart: 0 for the expected problem,
  // 1 for other problems, 2 when the rights could not be dropped.
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        const std::vector<std::string> problems = Problems();
        if (!::testing::Matches(named)(problems)) {
          // The parent can't see the child's list, so a mismatch is printed for the test log.
          for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DescriptionSources, AContainerRowMustNotBePackedTwice) {
  const std::vector<std::uint8_t> packed = EncodeContainer(std::vector<std::uint8_t>{'M', 'Z'});
  Write("src/Setup.ex_.in", std::string(packed.begin(), packed.end()));
  // A plain row may hold anything, a container too.
  Write("src/Setup.lst.in", std::string(packed.begin(), packed.end()));
  // A single element proves both halves: the container row is refused, and the plain row with the
  // same bytes raises nothing.
  EXPECT_THAT(Problems(), ElementsAre(AllOf(HasSubstr(":23: row 23 (Setup.ex_, TEST23): " + dir_ + "/src/Setup.ex_.in: "),
                                            HasSubstr("already a \"!HZL\" container"))));
}

TEST_F(DescriptionSources, TextAndFileProblemsComeInOneReport) {
  Write("payload.txt", Replace(FullDescription(), "Setup.lst =", "Setup.lts =") + "nonsense\n");
  std::filesystem::remove(dir_ + "/src/Sorter.ex_.in");
  EXPECT_THAT(Problems(), ElementsAre(HasSubstr(":24: unknown row 'Setup.lts'"), HasSubstr(":25: expected 'TARGET = FILE'"),
                                      HasSubstr("row 24 (Setup.lst, TEST24): missing"),
                                      HasSubstr(":3: row 3 (Sorter.ex_, TEST3): " + dir_ + "/src/Sorter.ex_.in: No such file")));
}

}  // namespace
