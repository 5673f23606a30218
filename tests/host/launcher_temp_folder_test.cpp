// The temporary folder's path: read wide, taken in the ANSI code page only
// where it names exactly that folder, else by its short name, else refused.
// Run against the recording fake of the folder calls, in which every
// character above 0xFF is one that the code page lacks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_exceptions.h"
#include "launcher/work_folder.h"
#include "recording_folder_support.h"

namespace {

// One row: what the fake answers, then the path or the refusal text, and the whole call log in
// order. A row therefore also pins the calls that must not follow, such as a short-name call after
// the first conversion has succeeded.
struct TempCase {
  const char* Name;
  // The system error comes first, then the text: 0 with a path is success, and {206, L""} is a
  // call that failed.
  WidePath Temp;
  // Keyed by the long path. In the row that leaves out an entry its path needs, the short-name
  // call fails with system error 2.
  std::map<std::wstring, WidePath> ShortForms;
  std::string Path;  // the result; empty when refused
  std::string Refusal;
  std::vector<std::string> Calls;
};

void PrintTo(const TempCase& c, std::ostream* out) {
  *out << c.Name;
}

class TempFolderCase : public testing::TestWithParam<TempCase> {};

TEST_P(TempFolderCase, GivesThePathThatNamesTheFolderOrRefuses) {
  const TempCase& c = GetParam();
  RecordingFolderCalls calls;
  calls.Temp = c.Temp;
  calls.ShortForms = c.ShortForms;
  try {
    EXPECT_EQ(QueryTempFolder(calls), c.Path);
    EXPECT_EQ(c.Refusal, "") << "no refusal";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.ClassName(), "EOSError");
    EXPECT_EQ(e.Message(), c.Refusal);
  }
  // Compared after the try block, so that rows that return a path and rows that throw both have
  // their log checked.
  EXPECT_EQ(calls.Calls, c.Calls);
}

const std::wstring kFullWidth = L"C:\\Users\\x\\Temp\\\uFF21\uFF22\uFF23\\";
// U+FF3C is an ordinary character in a folder name, but a best-fit conversion to an ANSI code page
// can turn it into a real backslash. The text would then name a folder b inside a, which is a
// different folder, so the conversion has to be exact.
const std::wstring kFullWidthBackslash = L"C:\\Users\\x\\Temp\\a\uFF3Cb\\";
// 3 + 250 + 1 = 254 bytes, the longest path accepted. The row with 251 letters makes 255 and is
// refused.
const std::string kLongest = "C:\\" + std::string(250, 'a') + "\\";

// In the rows refused for length the log already holds ToAnsiExactly, so the length is judged
// after the conversion. The literals are split after \xF6 because the c that follows is a hex
// digit and would be read as part of the escape.
const TempCase kTempCases[] = {
    {"Plain",
     {0, L"C:\\Temp\\"},
     {},
     "C:\\Temp\\",
     "",
     {"GetTempPathW", "ToAnsiExactly C:\\Temp\\"}},
    {"LettersOfTheCodePage",
     {0, L"C:\\Users\\J\u00FCrgen\\Temp\\"},
     {},
     "C:\\Users\\J\xFCrgen\\Temp\\",
     "",
     {"GetTempPathW", "ToAnsiExactly C:\\Users\\J\xFCrgen\\Temp\\"}},
    {"FullWidthLettersTakeTheShortName",
     {0, kFullWidth},
     {{kFullWidth, {0, L"C:\\Users\\x\\Temp\\___~1\\"}}},
     "C:\\Users\\x\\Temp\\___~1\\",
     "",
     {"GetTempPathW", "ToAnsiExactly C:\\Users\\x\\Temp\\???\\",
      "GetShortPathNameW C:\\Users\\x\\Temp\\???\\", "ToAnsiExactly C:\\Users\\x\\Temp\\___~1\\"}},
    {"FullWidthBackslashWithoutAShortName",
     {0, kFullWidthBackslash},
     {},
     "",
     "Der Pfad des tempor\xE4ren Ordners C:\\Users\\x\\Temp\\a?b\\ l\xE4sst sich in der "
     "ANSI-Codepage nicht schreiben, und sein kurzer Name ist nicht zu ermitteln (Systemfehler "
     "2).",
     {"GetTempPathW", "ToAnsiExactly C:\\Users\\x\\Temp\\a?b\\",
      "GetShortPathNameW C:\\Users\\x\\Temp\\a?b\\"}},
    // Without short names (switched off on the volume) the short form is the
    // long one.
    {"ShortFormNoBetter",
     {0, kFullWidth},
     {{kFullWidth, {0, kFullWidth}}},
     "",
     "Der Pfad des tempor\xE4ren Ordners C:\\Users\\x\\Temp\\???\\ l\xE4sst sich in der "
     "ANSI-Codepage nicht schreiben, auch nicht in seiner kurzen Form.",
     {"GetTempPathW", "ToAnsiExactly C:\\Users\\x\\Temp\\???\\",
      "GetShortPathNameW C:\\Users\\x\\Temp\\???\\", "ToAnsiExactly C:\\Users\\x\\Temp\\???\\"}},
    {"CallFails",
     {206, L""},
     {},
     "",
     "Der tempor\xE4re Ordner kann nicht ermittelt werden (Systemfehler 206).",
     {"GetTempPathW"}},
    {"Longest",
     {0, std::wstring(kLongest.begin(), kLongest.end())},
     {},
     kLongest,
     "",
     {"GetTempPathW", "ToAnsiExactly " + kLongest}},
    {"OneByteTooLong",
     {0, L"C:\\" + std::wstring(251, L'a') + L"\\"},
     {},
     "",
     "Der Pfad des tempor\xE4ren Ordners ist zu lang (255 Zeichen, h\xF6"
     "chstens 254 sind m\xF6glich).",
     {"GetTempPathW", "ToAnsiExactly C:\\" + std::string(251, 'a') + "\\"}},
    {"FarTooLong",
     {0, L"C:\\" + std::wstring(295, L'a') + L"\\"},
     {},
     "",
     "Der Pfad des tempor\xE4ren Ordners ist zu lang (299 Zeichen, h\xF6"
     "chstens 254 sind m\xF6glich).",
     {"GetTempPathW", "ToAnsiExactly C:\\" + std::string(295, 'a') + "\\"}},
};
INSTANTIATE_TEST_SUITE_P(Launcher, TempFolderCase, testing::ValuesIn(kTempCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
