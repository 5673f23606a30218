// The working-folder rules of the launcher: its path, and the walk that
// creates its parents, run against the recording fake of the folder calls.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/work_folder.h"
#include "recording_folder_support.h"

namespace {

const std::string kWork = "C:\\Temp\\Inst-Setup_Velmora2024_Win64";

// A byte string as test names show it: printable ASCII as it is, every other
// byte as \xNN.
std::string Printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : bytes) {
    // A plain char may be signed. Without the cast a byte such as 0x95 could be negative, fail the
    // range test the wrong way and index kHex out of bounds.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      out += "\\x";
      // High half first: 0x95 gives 9 and then 5, written as \x95.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out + "\"";
}

// One path to create, the folders and files that exist beforehand, and what must be true
// afterwards: the exact calls in order and the folders that then exist.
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
  fs.AddFolders(c.Folders);
  fs.AddFiles(c.Files);
  // A level that can't be created is not reported by an exception, so the rows in which creation
  // fails pass here too. They differ only in the folders left at the end.
  EXPECT_NO_THROW(MakeFolderPath(c.Path, fs));
  EXPECT_EQ(fs.Calls, c.ExpectedCalls);
  // The fake lists files and folders together. The files given by the row are taken out, so that
  // FileInTheWay compares folders only and shows that the file was not replaced by one.
  std::set<std::string> folders = fs.Paths();
  for (const std::string& file : c.Files) folders.erase(file);
  EXPECT_EQ(folders, c.FoldersAfter);
}

// The call names as the fake logs them, each followed by a space and the path.
const std::string G = "GetFileAttributesA ";
const std::string D = "CreateDirectoryA ";

// The walk asks about the path itself and then each parent until one exists or the rest is too
// short to ask about, and then creates the missing levels from the outermost inwards. For C:\a\b
// it asks about C:\a\b and C:\a, doesn't ask about C:, and creates C:\a before C:\a\b. A failed
// creation doesn't stop it: for the missing network share, all three levels are still tried.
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
    // A level that ends in a colon is its own parent: the walk ends there,
    // and every level below it is tried and fails without a report.
    {"QuotedTemporaryFolder",
     "\"C:\\Users\\x\\Temp\"\\Inst-Setup_Velmora2024_Win64",
     {},
     {},
     {G + "\"C:\\Users\\x\\Temp\"\\Inst-Setup_Velmora2024_Win64", G + "\"C:\\Users\\x\\Temp\"",
      G + "\"C:\\Users\\x", G + "\"C:\\Users", G + "\"C:", D + "\"C:\\Users", D + "\"C:\\Users\\x",
      D + "\"C:\\Users\\x\\Temp\"", D + "\"C:\\Users\\x\\Temp\"\\Inst-Setup_Velmora2024_Win64"},
     {}},
    {"ColonInsideALevel",
     "C:\\Temp\\x:y",
     {"C:\\Temp"},
     {},
     {G + "C:\\Temp\\x:y", G + "C:\\Temp\\x:", D + "C:\\Temp\\x:y"},
     {"C:\\Temp"}},
    {"ListOfTwoFolders",
     "C:\\a;C:\\b\\",
     {},
     {},
     {G + "C:\\a;C:\\b", G + "C:\\a;C:", D + "C:\\a;C:\\b"},
     {}},
    // A slash is an ordinary byte, not a separator.
    {"SlashIsNoSeparator",
     "C:\\Temp\\x/y",
     {"C:\\Temp"},
     {},
     {G + "C:\\Temp\\x/y", G + "C:\\Temp", D + "C:\\Temp\\x/y"},
     {"C:\\Temp", "C:\\Temp\\x/y"}},
};
// GoogleTest allows only letters, digits and underscores in these names and wants them unique, so
// the row's Name is used and not its path.
INSTANTIATE_TEST_SUITE_P(Launcher, MakeFolderPathWalk, testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TextCase {
  std::string In;
  std::string Out;
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << Printable(c.In);
}

class WithTrailingBackslashCase : public testing::TestWithParam<TextCase> {};

TEST_P(WithTrailingBackslashCase, LooksAtTheLastByteOnly) {
  // An empty text stays empty, since a lone backslash would mean the root of the current drive.
  // Two backslashes at the end are left as two, and a slash does not count as an ending, so
  // C:/Temp/ still gets a backslash.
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
  // Without its trailing backslash the temporary folder's name runs into the next part, which
  // gives a folder beside Temp and not one inside it. The caller has to pass the backslash.
  EXPECT_EQ(WorkFolderPath("C:\\Temp"), "C:\\TempInst-Setup_Velmora2024_Win64");
  // With an empty temporary folder the result is a relative name, the one that the walk above
  // creates in the current folder.
  EXPECT_EQ(WorkFolderPath(""), "Inst-Setup_Velmora2024_Win64");
  EXPECT_EQ(WithTrailingBackslash(WorkFolderPath("C:\\Temp\\")) + "Setup.ex_",
            "C:\\Temp\\Inst-Setup_Velmora2024_Win64\\Setup.ex_");
}

// The class tree that the report's class names come from.
static_assert(std::is_base_of_v<Exception, EOSError>);
// A handler for EStreamError also catches failures to create and to write a file, the latter by
// way of EFilerError.
static_assert(std::is_base_of_v<EStreamError, EFCreateError>);
static_assert(std::is_base_of_v<EFilerError, EWriteError>);
static_assert(std::is_base_of_v<EStreamError, EFilerError>);
static_assert(std::is_base_of_v<Exception, EResNotFound>);
// A missing resource is not a stream error: a handler for EStreamError lets it through, and only
// one for Exception or for the class itself catches it.
static_assert(!std::is_base_of_v<EStreamError, EResNotFound>);

}  // namespace
