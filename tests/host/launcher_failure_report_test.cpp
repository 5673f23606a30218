// The failure report's text, the names and messages of system exceptions,
// and the application window's first caption.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "launcher/application.h"
#include "launcher/failure_report.h"

namespace {

// Formats into a buffer of kReportTextCapacity bytes, as text on the stack. Comparing the returned
// length with strlen shows that the text is terminated and that the length leaves out the
// terminator.
std::string Report(const FailureReportFields& fields, std::string_view format = kReportFormat) {
  char text[kReportTextCapacity];
  const std::size_t length = FormatFailureReport(text, format, fields);
  EXPECT_EQ(length, std::strlen(text));
  return std::string(text, length);
}

// The fields hold views and not copies, so the message passed in must live until the report has
// been formatted.
FailureReportFields Fields(std::string_view message) {
  return {"EFCreateError", "C:\\Users\\Anna\\Downloads\\Setup_Velmora2024_Win64.exe", 0x0001B2C4,
          message};
}

// The complete format in one example: the path is reduced to its file name, the address is padded
// to eight digits, and the message gets the full stop it lacks.
TEST(FailureReportText, ExampleOfACreateFailure) {
  EXPECT_EQ(Report(Fields("Kann Datei C:\\Temp\\Inst-Setup_Velmora2024_Win64\\velmora.ex_ "
                          "nicht erstellen")),
            "Exception EFCreateError im Modul Setup_Velmora2024_Win64.exe bei 0001B2C4.\n"
            "Kann Datei C:\\Temp\\Inst-Setup_Velmora2024_Win64\\velmora.ex_ nicht erstellen.");
}

struct StopCase {
  const char* Message;
  // What follows the first line break of the report, including the full stop if one was added.
  const char* SecondLine;
};

// Converted to std::string first, because googletest prints a const char* with its pointer value,
// which changes from run to run.
void PrintTo(const StopCase& c, std::ostream* out) {
  *out << testing::PrintToString(std::string(c.Message));
}

class FullStopRule : public testing::TestWithParam<StopCase> {};

TEST_P(FullStopRule, AddsAStopOnlyToAMessageWithoutOne) {
  const std::string text = Report(Fields(GetParam().Message));
  // Cuts at the first line break, which is the one in the format. A line break within the message,
  // as in "Ende.\n", therefore stays part of the compared text.
  EXPECT_EQ(text.substr(text.find('\n') + 1), GetParam().SecondLine);
}

// Only the last byte decides. "Ende.\n" ends in a line break and gets another stop, a message
// ending in a space gets one after the space, and an empty message stays empty.
INSTANTIATE_TEST_SUITE_P(
    Launcher, FullStopRule,
    testing::Values(StopCase{"Speicher reicht nicht aus", "Speicher reicht nicht aus."},
                    StopCase{"Satz mit Punkt.", "Satz mit Punkt."}, StopCase{"", ""},
                    StopCase{"..", ".."}, StopCase{"Stream-Write-Fehler ", "Stream-Write-Fehler ."},
                    StopCase{"Ende.\n", "Ende.\n."}));

TEST(FailureReportText, AddressIsEightUpperCaseHexDigits) {
  FailureReportFields fields = Fields("x");
  for (const auto& [address, digits] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "00000000"}, {0xABCDEF, "00ABCDEF"}, {0xFFFFFFFF, "FFFFFFFF"}}) {
    // The digits are searched together with the text on both sides, so a ninth digit or a missing
    // leading zero would not match.
    fields.Address = address;
    EXPECT_NE(Report(fields).find(" bei " + digits + ".\n"), std::string::npos) << digits;
  }
}

// The origin is subtracted: 0x00401234 - 0x00401000 = 0x234. For address 0 the same subtraction in
// 32 bits would give 0xFFBFF000, a plausible but meaningless place.
TEST(FailureReportText, AddressIsCountedFromTheOrigin) {
  EXPECT_EQ(ReportAddress(0x00401234, 0x00401000), 0x234u);
  EXPECT_EQ(ReportAddress(0x00401000, 0x00401000), 0u);
  // An unknown address stays 0 rather than wrapping around.
  EXPECT_EQ(ReportAddress(0, 0x00401000), 0u);
}

// Only the backslash separates folders, so "c/d.exe" is kept whole, and a path that ends in a
// backslash gives an empty name. A name of 63 bytes passes unchanged and a longer one loses its
// end.
TEST(FailureReportText, ModuleNameIsTheFileNameCutTo63Bytes) {
  const std::string long_name(70, 'n');
  EXPECT_EQ(ReportModuleName("C:\\x\\" + long_name), std::string(63, 'n'));
  EXPECT_EQ(ReportModuleName("C:\\x\\" + std::string(63, 'n')), std::string(63, 'n'));
  EXPECT_EQ(ReportModuleName("Setup.exe"), "Setup.exe");
  EXPECT_EQ(ReportModuleName("C:\\a.b\\c/d.exe"), "c/d.exe");
  EXPECT_EQ(ReportModuleName("C:\\folder\\"), "");
}

// The values are taken in the order class, module, address, message, full stop. In the first
// format the fifth directive gives "." because "D" has none, and the sixth has no value left and
// gives nothing. A doubled percent sign prints one and uses up no value, and a single one at the
// end is kept.
TEST(FailureReportText, FillsDirectivesInOrder) {
  FailureReportFields fields = {"A", "x\\B", 0x12, "D"};
  EXPECT_EQ(Report(fields, "%s|%s|%p|%s|%s|%s"), "A|B|00000012|D|.|");
  EXPECT_EQ(Report(fields, "100%% %s"), "100% A");
  EXPECT_EQ(Report(fields, "end %"), "end %");
}

// Writes a long report into buffers of many sizes, each followed by guard
// bytes that must stay untouched.
TEST(FailureReportText, NeverWritesPastTheBufferAndMarksACut) {
  const std::string message(5000, 'm');
  const FailureReportFields fields = Fields(message);
  const std::string whole =
      "Exception EFCreateError im Modul Setup_Velmora2024_Win64.exe bei "
      "0001B2C4.\n" +
      message + ".";
  // The sizes sit at the edges: no room at all, room for the terminator only, and one byte too few
  // or just enough for the whole text. At whole.size() the terminator takes the place of the last
  // character, so the text counts as cut.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{80},
        kReportTextCapacity, whole.size(), whole.size() + 1}) {
    // The vector is 16 bytes longer than the span handed to the formatter, so a small overrun
    // lands in memory that the test owns and can inspect.
    std::vector<char> room(size + 16, '\x7F');
    const std::size_t length =
        FormatFailureReport(std::span(room.data(), size), kReportFormat, fields);
    for (std::size_t i = size; i < room.size(); ++i) ASSERT_EQ(room[i], '\x7F') << size;
    // An empty buffer has no room even for the terminator, so the length must be 0 and the checks
    // of the text below do not apply.
    if (size == 0) {
      EXPECT_EQ(length, 0u);
      continue;
    }
    ASSERT_EQ(length, std::min(size - 1, whole.size())) << size;
    EXPECT_EQ(room[length], '\0');
    const std::string text(room.data(), length);
    // Lengths 0 and 1, from the buffers of 1 and 2 bytes, fall through both branches: three dots
    // do not fit there, and what stands in their place is left open.
    if (length == whole.size()) {
      EXPECT_EQ(text, whole);
    } else if (length >= 3) {
      // The dots replace the last three characters that would have fitted. A buffer of 80 bytes
      // holds 79 characters, the first 76 of the report and then "...".
      EXPECT_EQ(text.substr(0, length - 3), whole.substr(0, length - 3));
      EXPECT_EQ(text.substr(length - 3), "...");
    }
  }
}

// Integer and floating-point division by zero have separate codes and separate, similar names:
// 0xC0000094 is EDivByZero and 0xC000008E is EZeroDivide. A code without a class of its own falls
// back to EExternalException.
TEST(SystemExceptions, HaveThePlatformsClassNames) {
  EXPECT_EQ(SystemExceptionClassName(0xC0000005), "EAccessViolation");
  EXPECT_EQ(SystemExceptionClassName(0xC0000094), "EDivByZero");
  EXPECT_EQ(SystemExceptionClassName(0xC00000FD), "EStackOverflow");
  EXPECT_EQ(SystemExceptionClassName(0xC000008E), "EZeroDivide");
  EXPECT_EQ(SystemExceptionClassName(0xC0000135), "EExternalException");
}

// Builds the string from the returned length alone, so a wrong length shows up as missing or
// surplus characters in the comparison.
std::string SystemMessage(const SystemExceptionFields& fields) {
  char text[256];
  const std::size_t length = FormatSystemExceptionMessage(text, fields);
  return std::string(text, length);
}

// One set of fields is changed step by step. The access kinds are those of Windows: 0 for reading,
// 1 for writing, 8 for executing. Without access information the second sentence is dropped
// together with the full stop before it.
TEST(SystemExceptions, AccessViolationNamesWhereAndWhat) {
  SystemExceptionFields fields = {0xC0000005, 0x00401A2B, "Setup_Velmora2024_Win64.exe",
                                  true,       0,          0};
  EXPECT_EQ(SystemMessage(fields),
            "Zugriffsverletzung bei Adresse 00401A2B in Modul 'Setup_Velmora2024_Win64.exe'. "
            "Lesen von Adresse 00000000");
  fields.AccessKind = 1;
  fields.DataAddress = 0x10;
  EXPECT_EQ(SystemMessage(fields),
            "Zugriffsverletzung bei Adresse 00401A2B in Modul 'Setup_Velmora2024_Win64.exe'. "
            "Schreiben auf Adresse 00000010");
  fields.AccessKind = 8;
  // The umlaut is the single byte FC, as in the Windows code page for Western Europe, and not its
  // two UTF-8 bytes.
  EXPECT_NE(SystemMessage(fields).find(". Ausf\xFChren an Adresse 00000010"), std::string::npos);
  fields.HasAccessInfo = false;
  EXPECT_EQ(SystemMessage(fields),
            "Zugriffsverletzung bei Adresse 00401A2B in Modul 'Setup_Velmora2024_Win64.exe'");
}

TEST(SystemExceptions, OthersHaveAFixedTextOrTheirCode) {
  EXPECT_EQ(SystemMessage({0xC0000094, 0, "", false, 0, 0}), "Division durch Null");
  // The literal is split after \xDC because b and e are hex digits too, and the compiler would
  // read them as part of the escape.
  EXPECT_EQ(SystemMessage({0xC00000FD, 0, "", false, 0, 0}),
            "Stack-\xDC"
            "berlauf");
  EXPECT_EQ(SystemMessage({0xE06D7363, 0, "", false, 0, 0}), "Externe Exception E06D7363");
}

struct CaptionCase {
  const char* Path;
  const char* Caption;
};

void PrintTo(const CaptionCase& c, std::ostream* out) {
  *out << testing::PrintToString(std::string(c.Path));
}

class InitialCaptionCase : public testing::TestWithParam<CaptionCase> {};

// The first letter is kept as it is and not raised to upper case, so "report_probe" stays in lower
// case.
TEST_P(InitialCaptionCase, IsTheFileNameWithoutExtensionInLowerCaseAfterTheFirstLetter) {
  EXPECT_EQ(InitialCaption(GetParam().Path), GetParam().Caption);
}

// Only the part after the last dot of the file name is an extension: "A.B.EXE" keeps its first
// dot, and the dot in the folder "a.b" does not shorten "SETUP".
INSTANTIATE_TEST_SUITE_P(
    Launcher, InitialCaptionCase,
    testing::Values(CaptionCase{"C:\\Users\\Anna\\Downloads\\Setup_Velmora2024_Win64.exe",
                                "Setup_velmora2024_win64"},
                    CaptionCase{"report_probe.exe", "report_probe"},
                    CaptionCase{"Z:\\a.b\\SETUP", "Setup"}, CaptionCase{"x\\A.B.EXE", "A.b"},
                    CaptionCase{"\xC4RGER.EXE", "\xC4rger"}));

// The report as the run shows it: the exception being handled, its class and
// message, the string table's texts (or the built-in ones where the table
// lacks them), the address counted from the report's origin, one report per
// process.
class RecordingReportCalls final : public ReportCalls {
 public:
  bool Started = false;
  // Set to false, this makes LoadText hand back the caller's fallback, as when the launcher has no
  // string table.
  bool HasStringTable = true;
  std::vector<std::string> Shown;  // "title|text"

  // Returns true for the first call only: exchange sets the flag and yields its former value. The
  // flag belongs to the object, so a new object acts as a new process.
  bool BeginReport() noexcept override { return !std::exchange(Started, true); }
  std::string_view LoadText(unsigned id, std::span<char> room,
                            std::string_view fallback) noexcept override {
    if (!HasStringTable) return fallback;
    // Worded differently from the built-in texts, so a test can tell which of the two the report
    // took.
    const std::string text = id == kReportTitleStringId ? "Fehler" : "%s: %s @ %s: %s%s";
    // The returned view must point into the caller's buffer, since the local string is gone after
    // the return. The buffer has to be large enough, as nothing here checks it.
    std::copy(text.begin(), text.end(), room.begin());
    return {room.data(), text.size()};
  }
  std::string_view ExecutablePath(std::span<char> out) noexcept override {
    constexpr std::string_view kPath = "C:\\Users\\Anna\\Downloads\\Setup_Velmora2024_Win64.exe";
    std::copy(kPath.begin(), kPath.end(), out.begin());
    // The path is terminated as well as measured, so the buffer needs one byte more than the path.
    // The returned view does not include that byte.
    out[kPath.size()] = '\0';
    return {out.data(), kPath.size()};
  }
  std::uintptr_t ReportOrigin() noexcept override { return 0x401000; }
  void ShowMessageBox(const char* text, const char* title) noexcept override {
    // Keeps copies of both texts, because the pointers may refer to buffers that end with the
    // call.
    Shown.push_back(std::string(title) + "|" + text);
  }
};

// A standard exception that is not one of the launcher's own, to show that its message comes from
// what() while its class is given simply as Exception.
class ThrownException : public std::exception {
 public:
  const char* what() const noexcept override { return "boom"; }
};

struct CurrentExceptionCase {
  const char* Name;
  std::function<void()> Raise;
  // The whole box as "title|text", with eight question marks where the address depends on how the
  // test was built.
  std::string Shown;
};

void PrintTo(const CurrentExceptionCase& c, std::ostream* out) {
  *out << c.Name;
}

class CurrentExceptionReport : public testing::TestWithParam<CurrentExceptionCase> {};

TEST_P(CurrentExceptionReport, NamesTheClassAndTheMessage) {
  RecordingReportCalls calls;
  try {
    GetParam().Raise();
  } catch (...) {
    // Must be called inside the handler, the only place where there is a current exception to
    // examine. If Raise did not throw, nothing would be shown and the count below would fail.
    ReportCurrentException(calls);
  }
  // Where a launcher exception was raised is this test's own code: "????????".
  const std::string& expected = GetParam().Shown;
  ASSERT_EQ(calls.Shown.size(), 1u);
  std::string shown = calls.Shown[0];
  // Masks the address at the position where the expected text has its question marks, which works
  // because all text before it is fixed. The length is checked first so that a shorter report
  // fails the comparison instead of throwing.
  if (const std::size_t at = expected.find("????????");
      at != std::string::npos && shown.size() > at + 8)
    shown.replace(at, 8, "????????");
  EXPECT_EQ(shown, expected);
}

// Only the launcher's own exception brings an address, and the others show zeros. std::bad_alloc
// is given a class name and a fixed German message, and a thrown int has no message, so no full
// stop follows either.
INSTANTIATE_TEST_SUITE_P(
    Launcher, CurrentExceptionReport,
    testing::Values(
        CurrentExceptionCase{"LauncherException",
                             [] { throw EFCreateError("Kann Datei X nicht erstellen"); },
                             "Fehler|EFCreateError: Setup_Velmora2024_Win64.exe @ ????????: "
                             "Kann Datei X nicht erstellen."},
        CurrentExceptionCase{"OutOfMemory", [] { throw std::bad_alloc(); },
                             "Fehler|EOutOfMemory: Setup_Velmora2024_Win64.exe @ 00000000: "
                             "Speicher reicht nicht aus."},
        CurrentExceptionCase{"StandardException", [] { throw ThrownException(); },
                             "Fehler|Exception: Setup_Velmora2024_Win64.exe @ 00000000: boom."},
        CurrentExceptionCase{"AnythingElse", [] { throw 7; },
                             "Fehler|Exception: Setup_Velmora2024_Win64.exe @ 00000000: "}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FailureReport, CountsTheAddressFromTheOriginAndTakesTheBuiltInTextsWithoutATable) {
  RecordingReportCalls calls;
  calls.HasStringTable = false;
  ShowFailureReport(calls, "EDigestError", "Ressource DIGESTS nicht gefunden",
                    reinterpret_cast<const void*>(0x41B2C4));
  ASSERT_EQ(calls.Shown.size(), 1u);
  EXPECT_EQ(calls.Shown[0], std::string(kReportTitle) + "|" +
                                "Exception EDigestError im Modul Setup_Velmora2024_Win64.exe bei "
                                "0001A2C4.\nRessource DIGESTS nicht gefunden.");
}

// Both calls use the same object, so the second finds the report already begun and is dropped. The
// first failure is the one the user gets to see.
TEST(FailureReport, OnlyTheFirstReportOfTheProcessShows) {
  RecordingReportCalls calls;
  ShowFailureReport(calls, "EOSError", "first", nullptr);
  ShowFailureReport(calls, "EOSError", "second", nullptr);
  ASSERT_EQ(calls.Shown.size(), 1u);
  EXPECT_NE(calls.Shown[0].find("first"), std::string::npos);
}

}  // namespace
