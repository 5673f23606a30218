// The working-folder rules of the launcher, run against a recording fake of
// GetFileAttributesA and CreateDirectoryA.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/work_folder.h"

namespace {

// A file system of folders and files given by their paths; records every
// call. CreateDirectoryA succeeds where Windows would: the parent is a folder
// or a drive, and nothing of that name exists yet.
class RecordingFolderCalls final : public FolderCalls {
 public:
  std::set<std::string> Folders;
  std::set<std::string> Files;
  std::vector<std::string> Calls;

  std::uint32_t GetFileAttributesA(const std::string& path) override {
    Calls.push_back("GetFileAttributesA " + path);
    std::string key = path;
    if (key.size() > 3 && key.back() == '\\') key.pop_back();
    if (Folders.count(key)) return kDirectoryAttribute;
    if (Files.count(key)) return 0x20;  // FILE_ATTRIBUTE_ARCHIVE
    return kInvalidFileAttributes;
  }

  void CreateDirectoryA(const std::string& path) override {
    Calls.push_back("CreateDirectoryA " + path);
    std::string parent(ParentFolder(path));
    // "C:" and "C:\" are drives, which always exist.
    const bool parent_is_drive = parent.size() >= 2 && parent.size() <= 3 && parent[1] == ':';
    if (!parent_is_drive && !parent.empty()) parent.pop_back();
    const bool parent_there = parent_is_drive || parent.empty() || Folders.count(parent) > 0;
    if (parent_there && !Folders.count(path) && !Files.count(path)) Folders.insert(path);
  }
};

const std::string kWork = "C:\\Temp\\Inst-Setup_Velmora2024_Win64";

// A byte string as test names show it: printable ASCII as it is, every other
// byte as \xNN.
std::string Printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out + "\"";
}

struct WalkCase {
  const char* Name;
  std::string Path;
  std::set<std::string> Folders;
  std::set<std::string> Files;
  std::vector<std::string> ExpectedCalls;
  std::set<std::string> FoldersAfter;
};

void PrintTo(const WalkCase& c, std::ostream* out) {
  *out << Printable(c.Path);
}

class MakeFolderPathWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(MakeFolderPathWalk, MakesExactlyTheseCalls) {
  const WalkCase& c = GetParam();
  RecordingFolderCalls fs;
  fs.Folders = c.Folders;
  fs.Files = c.Files;
  EXPECT_NO_THROW(MakeFolderPath(c.Path, fs));
  EXPECT_EQ(fs.Calls, c.ExpectedCalls);
  EXPECT_EQ(fs.Folders, c.FoldersAfter);
}

const std::string G = "GetFileAttributesA ";
const std::string D = "CreateDirectoryA ";

const WalkCase kWalkCases[] = {
    {"ExistingFolder", kWork, {"C:\\Temp", kWork}, {}, {G + kWork}, {"C:\\Temp", kWork}},
    {"OneMissingLevel",
     kWork,
     {"C:\\Temp"},
     {},
     {G + kWork, G + "C:\\Temp", D + kWork},
     {"C:\\Temp", kWork}},
    {"TwoMissingLevelsOutermostFirst",
     "C:\\Temp\\outer\\inner",
     {"C:\\Temp"},
     {},
     {G + "C:\\Temp\\outer\\inner", G + "C:\\Temp\\outer", G + "C:\\Temp", D + "C:\\Temp\\outer",
      D + "C:\\Temp\\outer\\inner"},
     {"C:\\Temp", "C:\\Temp\\outer", "C:\\Temp\\outer\\inner"}},
    {"MissingUpToTheDrive",
     "C:\\a\\b",
     {},
     {},
     {G + "C:\\a\\b", G + "C:\\a", D + "C:\\a", D + "C:\\a\\b"},
     {"C:\\a", "C:\\a\\b"}},
    {"OnlyOneTrailingBackslashIsDropped",
     kWork + "\\",
     {"C:\\Temp", kWork},
     {},
     {G + kWork},
     {"C:\\Temp", kWork}},
    {"DriveWithBackslash", "C:\\", {}, {}, {}, {}},
    {"DriveAlone", "C:", {}, {}, {}, {}},
    {"Empty", "", {}, {}, {}, {}},
    {"OneByte", "a", {}, {}, {}, {}},
    {"TwoBytes", "ab", {}, {}, {}, {}},
    {"TwoBytesAndBackslash", "ab\\", {}, {}, {}, {}},
    {"RootBackslash", "\\", {}, {}, {}, {}},
    {"NetworkShareThatDoesNotExist",
     "\\\\server\\share\\folder",
     {},
     {},
     {G + "\\\\server\\share\\folder", G + "\\\\server\\share", G + "\\\\server", D + "\\\\server",
      D + "\\\\server\\share", D + "\\\\server\\share\\folder"},
     {}},
    {"FileInTheWay",
     kWork,
     {"C:\\Temp"},
     {kWork},
     {G + kWork, G + "C:\\Temp", D + kWork},
     {"C:\\Temp"}},
    // The working folder's path when the temporary folder's text is empty.
    {"NoColonNoBackslashIsCreatedInTheCurrentFolder",
     "Inst-Setup_Velmora2024_Win64",
     {},
     {},
     {G + "Inst-Setup_Velmora2024_Win64", D + "Inst-Setup_Velmora2024_Win64"},
     {"Inst-Setup_Velmora2024_Win64"}},
    {"DriveRelative", "C:folder", {}, {}, {G + "C:folder", D + "C:folder"}, {"C:folder"}},
    // A slash is an ordinary byte, not a separator.
    {"SlashIsNoSeparator",
     "C:\\Temp\\x/y",
     {"C:\\Temp"},
     {},
     {G + "C:\\Temp\\x/y", G + "C:\\Temp", D + "C:\\Temp\\x/y"},
     {"C:\\Temp", "C:\\Temp\\x/y"}},
};
INSTANTIATE_TEST_SUITE_P(Launcher, MakeFolderPathWalk, testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FolderExists, OnlyAFolderCounts) {
  RecordingFolderCalls fs;
  fs.Folders = {"C:\\Temp"};
  fs.Files = {"C:\\Temp\\file"};
  EXPECT_TRUE(FolderExists("C:\\Temp", fs));
  EXPECT_FALSE(FolderExists("C:\\Temp\\file", fs));
  EXPECT_FALSE(FolderExists("C:\\Temp\\missing", fs));
  EXPECT_EQ(fs.Calls.size(), 3u);
}

struct TextCase {
  std::string In;
  std::string Out;
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << Printable(c.In);
}

class WithTrailingBackslashCase : public testing::TestWithParam<TextCase> {};

TEST_P(WithTrailingBackslashCase, LooksAtTheLastByteOnly) {
  EXPECT_EQ(WithTrailingBackslash(GetParam().In), GetParam().Out);
}

INSTANTIATE_TEST_SUITE_P(Launcher, WithTrailingBackslashCase,
                         testing::Values(TextCase{"", ""}, TextCase{"C:\\Temp", "C:\\Temp\\"},
                                         TextCase{"C:\\Temp\\", "C:\\Temp\\"},
                                         TextCase{"C:\\Temp\\\\", "C:\\Temp\\\\"},
                                         TextCase{"C:/Temp/", "C:/Temp/\\"}, TextCase{"\\", "\\"},
                                         TextCase{"a", "a\\"},
                                         // A double-byte character whose second
                                         // byte is 0x5C counts as a backslash.
                                         TextCase{"C:\\\x95\x5C", "C:\\\x95\x5C"}));

TEST(WorkFolderPath, JoinsTheThreePartsWithNothingAddedOrRemoved) {
  EXPECT_EQ(WorkFolderPath("C:\\Temp\\"), "C:\\Temp\\Inst-Setup_Velmora2024_Win64");
  EXPECT_EQ(WorkFolderPath("C:\\Temp"), "C:\\TempInst-Setup_Velmora2024_Win64");
  EXPECT_EQ(WorkFolderPath(""), "Inst-Setup_Velmora2024_Win64");
  EXPECT_EQ(WithTrailingBackslash(WorkFolderPath("C:\\Temp\\")) + "Setup.ex_",
            "C:\\Temp\\Inst-Setup_Velmora2024_Win64\\Setup.ex_");
}

TEST(TempFolderFromGetTempPath, TakesWhatFitsUpToTheZeroByte) {
  const std::string longest = "C:\\" + std::string(250, 'a') + "\\";
  ASSERT_EQ(longest.size(), 254u);
  EXPECT_EQ(TempFolderFromGetTempPath(254, 0, longest.c_str()), longest);
  EXPECT_EQ(TempFolderFromGetTempPath(8, 0, "C:\\Temp\\"), "C:\\Temp\\");
}

TEST(TempFolderFromGetTempPath, PathThatDoesNotFitIsEOSError) {
  // The buffer is not looked at: Windows left it as it was.
  try {
    TempFolderFromGetTempPath(300, 0, nullptr);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.ClassName(), "EOSError");
    EXPECT_EQ(e.Message(),
              "Der Pfad des tempor\xE4ren Ordners ist zu lang (299 Zeichen, h\xF6"
              "chstens 254 sind m\xF6glich).");
  }
  EXPECT_THROW(TempFolderFromGetTempPath(255, 0, nullptr), EOSError);
}

TEST(TempFolderFromGetTempPath, FailedCallIsEOSErrorWithTheErrorCode) {
  try {
    TempFolderFromGetTempPath(0, 206, nullptr);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(),
              "Der tempor\xE4re Ordner kann nicht ermittelt werden (Systemfehler 206).");
  }
}

// The class tree that the report's class names come from.
static_assert(std::is_base_of_v<Exception, EOSError>);
static_assert(std::is_base_of_v<EStreamError, EFCreateError>);
static_assert(std::is_base_of_v<EFilerError, EWriteError>);
static_assert(std::is_base_of_v<EStreamError, EFilerError>);
static_assert(std::is_base_of_v<Exception, EResNotFound>);
static_assert(!std::is_base_of_v<EStreamError, EResNotFound>);

}  // namespace
