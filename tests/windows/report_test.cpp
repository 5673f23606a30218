// The failure report as the user sees it, produced by report_probe.exe: the
// launcher's real start-up and fixed resources around a sequence that fails
// in a chosen way. Each case starts the probe, reads the one message box,
// presses OK and checks the exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <string_view>

#include "wintest.h"

namespace {

const std::string kProbe = wintest::WindowsPath(WINTEST_REPORT_PROBE);

struct ReportCase {
  const char* Mode;
  const char* ClassName;
  const char* SecondLine;  // the message and its full stop, as shown
};

// "Exception <class> im Modul <module> bei <8 hex digits>.\n<second line>"
void ExpectReport(const wintest::RunResult& run, const std::string& class_name,
                  const std::string& module, const std::string& second_line,
                  std::string* address = nullptr) {
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_EQ(run.ReportsShown, 1);
  EXPECT_EQ(run.ReportTitle, "Anwendungsfehler");
  const std::regex shape("Exception (\\S+) im Modul (.+) bei ([0-9A-F]{8})\\.\n([\\s\\S]*)");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(run.ReportText, parts, shape)) << run.ReportText;
  EXPECT_EQ(parts[1], class_name);
  EXPECT_EQ(parts[2], module);
  EXPECT_EQ(parts[4], second_line);
  if (address) *address = parts[3];
}

class FailureReport : public testing::TestWithParam<ReportCase> {};

TEST_P(FailureReport, ShowsOneBoxThenEndsWithExitCode1) {
  const ReportCase& c = GetParam();
  // 64-bit Wine 8 dispatches the overflow (its +seh channel shows it) but
  // ends the process with exit code 0 before any filter runs, whatever stack
  // was kept back. The launcher ships as a 32-bit program, and the 32-bit
  // run of this case shows the report.
  if (sizeof(void*) == 8 && std::string_view(c.Mode) == "stack-overflow")
    GTEST_SKIP() << "64-bit Wine ends an overflowed process before its filter runs; the 32-bit run covers it";
  const wintest::RunResult run = wintest::RunProgram(kProbe, {.Arguments = c.Mode});
  ExpectReport(run, c.ClassName, "report_probe.exe", c.SecondLine);
}

const ReportCase kReportCases[] = {
    {"efcreate", "EFCreateError",
     "Kann Datei C:\\Temp\\Inst-Setup_Velmora2024_Win64\\velmora.ex_ nicht erstellen."},
    // A message that ends in a full stop gets no second one.
    {"message-with-stop", "EResNotFound", "Satz mit Punkt."},
    // An empty message leaves the second line empty.
    {"empty-message", "Exception", ""},
    {"bad-alloc", "EOutOfMemory", "Speicher reicht nicht aus."},
    {"std-exception", "Exception", "boom."},
    // The C++ library's own checks, through the launcher's throw helpers.
    {"length-error", "Exception", "basic_string::_M_create."},
    // A failure before the title is set reports the same way.
    {"startup", "EResNotFound", "Ressource Test1 nicht gefunden."},
    // The filter has next to no stack left then; the report still comes.
    {"stack-overflow", "EStackOverflow",
     "Stack-\xDC"
     "berlauf."},
};
INSTANTIATE_TEST_SUITE_P(Probe, FailureReport, testing::ValuesIn(kReportCases),
                         [](const auto& info) {
                           std::string name = info.param.Mode;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// Offsets that the probe writes for its raising functions.
std::map<std::string, unsigned long> ReadOffsets(const std::string& path) {
  std::map<std::string, unsigned long> offsets;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      offsets[line.substr(0, equals)] = std::strtoul(line.c_str() + equals + 1, nullptr, 16);
  }
  return offsets;
}

class FailureReportDetails : public testing::Test {
 protected:
  std::string folder_ = wintest::FreshTestFolder(wintest::CurrentTestName());
  std::string offsets_ = folder_ + "\\offsets.txt";
};

TEST_F(FailureReportDetails, AddressPointsIntoTheRaisingFunction) {
  const auto run = wintest::RunProgram(kProbe, {.Arguments = "efcreate \"" + offsets_ + "\""});
  std::string address;
  ExpectReport(run, "EFCreateError", "report_probe.exe",
               "Kann Datei C:\\Temp\\Inst-Setup_Velmora2024_Win64\\velmora.ex_ nicht erstellen.",
               &address);
  const unsigned long function = ReadOffsets(offsets_)["RaiseFCreate"];
  const unsigned long raised = std::strtoul(address.c_str(), nullptr, 16);
  EXPECT_GT(raised, function);
  EXPECT_LT(raised, function + 256);
}

// Under qemu-user, Wine gets no trap number with a fault and reports a page
// fault as an illegal instruction (C000001D), a division by zero as a
// floating-point fault. That hides the kind of fault the report names, so
// there these cases check what can be seen (one report, exit code 1, the
// address) and then skip. A 64-bit process runs under 64-bit Wine without
// qemu: the win64 tree builds this test and the probe once more
// (tests/win64), and there every case runs in full.
bool FaultsLookLikeIllegalInstructions() {
  return sizeof(void*) == 4 && std::getenv("VELMORA_WINE_QEMU") != nullptr;
}
constexpr const char* kFaultKindHidden =
    "qemu-user hides the fault's kind from Wine; the 64-bit run of these cases shows it";

TEST_F(FailureReportDetails, WriteFaultIsReportedAtItsAddress) {
  const auto run =
      wintest::RunProgram(kProbe, {.Arguments = "access-violation-write \"" + offsets_ + "\""});
  std::map<std::string, unsigned long> offsets = ReadOffsets(offsets_);
  const std::string second = run.ReportText.substr(run.ReportText.find('\n') + 1);
  std::string address;
  if (FaultsLookLikeIllegalInstructions()) {
    ExpectReport(run, "EExternalException", "report_probe.exe", "Externe Exception C000001D.",
                 &address);
  } else {
    ExpectReport(run, "EAccessViolation", "report_probe.exe", second, &address);
    const std::regex message(
        "Zugriffsverletzung bei Adresse ([0-9A-F]{8}) in Modul 'report_probe.exe'\\. "
        "Schreiben auf Adresse 00000010\\.");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(second, parts, message)) << second;
    // The message names the absolute address (its low 32 bits), the first
    // line counts from the code's start.
    EXPECT_EQ(std::strtoul(parts[1].str().c_str(), nullptr, 16),
              offsets["origin"] + std::strtoul(address.c_str(), nullptr, 16));
  }
  const unsigned long relative = std::strtoul(address.c_str(), nullptr, 16);
  EXPECT_GE(relative, offsets["WriteToLowAddress"]);
  EXPECT_LT(relative, offsets["WriteToLowAddress"] + 64);
  if (FaultsLookLikeIllegalInstructions()) GTEST_SKIP() << kFaultKindHidden;
}

TEST_F(FailureReportDetails, ReadFaultIsReported) {
  const auto run = wintest::RunProgram(kProbe, {.Arguments = "access-violation-read"});
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_EQ(run.ReportsShown, 1);
  if (FaultsLookLikeIllegalInstructions()) GTEST_SKIP() << kFaultKindHidden;
  EXPECT_NE(run.ReportText.find("'. Lesen von Adresse 00000020."), std::string::npos)
      << run.ReportText;
}

TEST_F(FailureReportDetails, DivisionByZeroIsReported) {
  const auto run = wintest::RunProgram(kProbe, {.Arguments = "divide-by-zero"});
  if (FaultsLookLikeIllegalInstructions()) {
    EXPECT_EQ(run.ExitCode, 1u);
    EXPECT_EQ(run.ReportsShown, 1);
    GTEST_SKIP() << kFaultKindHidden;
  }
  ExpectReport(run, "EDivByZero", "report_probe.exe", "Division durch Null.");
}

TEST_F(FailureReportDetails, AccessViolationIsReportedAsThePlatformsException) {
  const auto run = wintest::RunProgram(kProbe, {.Arguments = "access-violation-raised"});
  const std::string second = run.ReportText.substr(run.ReportText.find('\n') + 1);
  ExpectReport(run, "EAccessViolation", "report_probe.exe", second);
  const std::regex message(
      "Zugriffsverletzung bei Adresse [0-9A-F]{8} in Modul '[^']+'\\. "
      "Schreiben auf Adresse 00000010\\.");
  EXPECT_TRUE(std::regex_match(second, message)) << second;
}

TEST_F(FailureReportDetails, ModuleNameIsCutTo63Bytes) {
  const std::string name =
      "report_probe_under_a_file_name_that_is_longer_than_sixty_three_bytes.exe";
  const std::string copy = folder_ + "\\" + name;
  ASSERT_TRUE(CopyFileA(kProbe.c_str(), copy.c_str(), FALSE));
  const auto run = wintest::RunProgram(copy, {.Arguments = "efcreate"});
  ExpectReport(run, "EFCreateError", name.substr(0, 63),
               "Kann Datei C:\\Temp\\Inst-Setup_Velmora2024_Win64\\velmora.ex_ nicht erstellen.");
}

TEST_F(FailureReportDetails, LongMessageIsCutAndTheProcessStillEndsNormally) {
  const auto run = wintest::RunProgram(kProbe, {.Arguments = "long-message"});
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_EQ(run.ReportsShown, 1);
  EXPECT_EQ(run.ReportText.size(), 2047u);
  const std::string head = "Exception Exception im Modul report_probe.exe bei ";
  EXPECT_EQ(run.ReportText.substr(0, head.size()), head);
  EXPECT_EQ(run.ReportText.substr(run.ReportText.size() - 6), "xxx...");
}

TEST_F(FailureReportDetails, BoxIsTaskModalWithOnlyAnOkButton) {
  const auto run = wintest::RunProgram(kProbe, {.Arguments = "efcreate"});
  EXPECT_EQ(run.ReportButtons, std::vector<int>{IDOK});
  EXPECT_EQ(run.ReportBox.Owner, nullptr);
  // Task-modal: the thread's other windows are disabled while it shows.
  ASSERT_TRUE(run.AppWindow.Found);
  EXPECT_EQ(run.AppWindow.Style & WS_DISABLED, WS_DISABLED);
}

TEST_F(FailureReportDetails, ApplicationWindowStaysWhileTheBoxShows) {
  const auto run = wintest::RunProgram(kProbe, {.Arguments = "efcreate"});
  ASSERT_TRUE(run.AppWindow.Found);
  EXPECT_EQ(run.AppWindow.Caption, "Setup_Velmora2024_Win64");
  EXPECT_TRUE(run.AppWindow.Visible);

  const auto early = wintest::RunProgram(kProbe, {.Arguments = "startup"});
  ASSERT_TRUE(early.AppWindow.Found);
  EXPECT_EQ(early.AppWindow.Caption, "report_probe");
}

TEST_F(FailureReportDetails, NormalEndShowsNothing) {
  const auto run = wintest::RunProgram(kProbe, {.Arguments = "no-failure"});
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.ReportsShown, 0);
}

TEST_F(FailureReportDetails, TemporaryFolderThatCannotBeObtainedIsReported) {
  const auto run = wintest::RunProgram(
      kProbe,
      {.Arguments = "temp-folder", .Env = wintest::WithTempFolder("C:\\" + std::string(260, 'a'))});
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_EQ(run.ReportText.find("Exception EOSError im Modul report_probe.exe bei "), 0u)
      << run.ReportText;
}

}  // namespace
