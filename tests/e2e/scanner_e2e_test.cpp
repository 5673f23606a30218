// The real launcher beside a program that does what an on-access virus
// scanner does (scanner.c): it opens every new file in the working folder,
// with read sharing only, right after the launcher has closed it, and holds
// it for two seconds. The launcher waits such holds out: two runs one after
// the other (the second finds the first's files still held) both end
// normally.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/payload_manifest.h"
#include "e2e_files.h"
#include "wintest.h"

using wintest::FileExists;
using wintest::ReadFileBytes;
using wintest::RunResult;

namespace {

using e2e::kLauncher;
using e2e::kPayload;
using e2e::kNewStage2;
using e2e::kMarker;

const std::string kScanner = wintest::WindowsPath(E2E_SCANNER);

class ScannerRun : public testing::Test {
 protected:
  void TearDown() override { StopScanner(); }

  // The scanner watches the working folder, holding each new file for
  // `hold_ms`, and `first` (where given) the moment it is closed.
  void StartScanner(unsigned hold_ms, const std::string& first = "") {
    std::string command = "\"" + kScanner + "\" \"" + work_ + "\" " + std::to_string(hold_ms) +
                          " \"" + stop_ + "\"";
    if (!first.empty()) command += " " + first;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    scanner_ = process.hProcess;
  }

  // Ends the scanner; gives how many files it held.
  int StopScanner() {
    if (!scanner_) return 0;
    wintest::WriteFileBytes(stop_, "stop");
    WaitForSingleObject(scanner_, 30000);
    CloseHandle(scanner_);
    scanner_ = nullptr;
    return std::atoi(ReadFileBytes(temp_ + "scanned").c_str());
  }

  RunResult Run() const {
    RunResult run = wintest::RunProgram(kLauncher, {.Env = wintest::WithTempFolder(temp_)});
    EXPECT_FALSE(run.TimedOut);
    wintest::WaitForChildren(run.ProcessId, "Setup.exe");
    return run;
  }

  void ExpectNormalRun(const RunResult& run) const { e2e::ExpectRightRunIn(work_, run); }

  std::string temp_ = wintest::FreshTestFolder(wintest::CurrentTestName()) + "\\";
  std::string work_ = temp_ + "Inst-Setup_Velmora2024_Win64";
  std::string stop_ = temp_ + "stop-scanning";
  HANDLE scanner_ = nullptr;
};

TEST_F(ScannerRun, EveryNewFileHeldForTwoSecondsIsWaitedOut) {
  StartScanner(2000);
  ExpectNormalRun(Run());
  DeleteFileA((work_ + "\\" + kMarker).c_str());
  ExpectNormalRun(Run());
  // It did hold them: at least the rows of both runs.
  EXPECT_GE(StopScanner(), 2 * 24);
}

// "Setup.ex_" opened by the scanner the moment the launcher has closed it,
// and held: the decode does not need the file (it takes the checked bytes
// that the launcher carries), and the run goes on as usual.
TEST_F(ScannerRun, SetupExHeldRightAfterItIsWrittenIsNoHindrance) {
  StartScanner(2000, "Setup.ex_");
  ExpectNormalRun(Run());
  EXPECT_GE(StopScanner(), 24);
}

}  // namespace
