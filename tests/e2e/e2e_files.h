// What the end-to-end build made (tests/e2e/CMakeLists.txt), as the tests
// running under Wine see it, and the check of a run that ended as it should.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/payload_manifest.h"
#include "wintest.h"

namespace e2e {

inline const std::string kDir = wintest::WindowsPath(E2E_DIR);
// The launcher made from the shipped stub and the whole e2e payload.
inline const std::string kLauncher = kDir + "\\full\\Setup_Velmora2024_Win64.exe";
// The stored files, as hzl build-payload made them.
inline const std::string kPayload = kDir + "\\payload\\files\\";
// The second stage the launcher carries, and an older one.
inline const std::string kNewStage2 = kDir + "\\stage2\\e2e_stage2_new.exe";
inline const std::string kOldStage2 = kDir + "\\stage2\\e2e_stage2_old.exe";
// What a second stage writes beside itself when it runs: "new" or "old".
inline const std::string kMarker = "stage2-ran.txt";
inline const std::string kWorkName = "Inst-Setup_Velmora2024_Win64";
// The program that asks a launcher's windows whether they answer (pinger.c).
inline const std::string kPinger = wintest::WindowsPath(E2E_PINGER);

// What a normal run leaves in the working folder: the 24 rows, "Setup.exe"
// and what the second stage wrote.
inline std::vector<std::string> NormalListing() {
  std::vector<std::string> names = {"Setup.exe", kMarker};
  for (const PayloadRow& row : PayloadManifest) names.emplace_back(row.TargetName);
  std::sort(names.begin(), names.end());
  return names;
}

// Exit code 0, no report, the 24 rows and the new "Setup.exe" exact in
// `work`, and that "Setup.exe" started there.
inline void ExpectRightRunIn(const std::string& work, const wintest::RunResult& run) {
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.ReportsShown, 0) << run.ReportText;
  for (const PayloadRow& row : PayloadManifest) {
    const std::string name(row.TargetName);
    EXPECT_TRUE(wintest::SameBytes(wintest::ReadFileBytes(work + "\\" + name),
                                   wintest::ReadFileBytes(kPayload + name)))
        << name;
  }
  EXPECT_TRUE(wintest::SameBytes(wintest::ReadFileBytes(work + "\\Setup.exe"),
                                 wintest::ReadFileBytes(kNewStage2)));
  const std::string marker = wintest::ReadFileBytes(work + "\\" + kMarker);
  EXPECT_EQ(marker.substr(0, marker.find("\r\n")), "new");
}

// What pinger.exe counted.
struct PingCounts {
  bool Found = false;   // it found the launcher's process
  int Answered = -1;    // messages the launcher's windows answered
  int Unanswered = -1;  // messages left unanswered for 2 s, or refused as hung
  int LongestMs = -1;   // the longest an answer took
};

// Asks the windows of the next launcher that this test program starts
// (Setup_Velmora2024_Win64.exe, started by this process) every quarter of a
// second whether they answer, as Windows does before it shows a program as
// not responding, until that launcher ends or `limit_ms` have passed. Start
// it before the launcher; Finish once the launcher has ended.
class Pinger {
 public:
  Pinger(const std::string& folder, DWORD limit_ms) : out_(folder + "\\pings.txt") {
    DeleteFileA(out_.c_str());
    std::string command = "\"" + kPinger + "\" \"" + out_ + "\" " + std::to_string(limit_ms) +
                          " Setup_Velmora2024_Win64.exe " + std::to_string(GetCurrentProcessId());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      ADD_FAILURE() << "can't start " << kPinger << " (error " << GetLastError() << ")";
      return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  }
  ~Pinger() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  // Waits for the pinger, which ends with the launcher, and reads its counts;
  // they go to the test's output as well.
  PingCounts Finish() {
    PingCounts counts;
    if (!process_) return counts;
    EXPECT_EQ(WaitForSingleObject(process_, 60000), WAIT_OBJECT_0) << "pinger.exe did not end";
    CloseHandle(process_);
    process_ = nullptr;
    const std::string text = wintest::ReadFileBytes(out_);
    int found = 0;
    if (std::sscanf(text.c_str(), "answered %d unanswered %d longest_ms %d windows %*d found %d",
                    &counts.Answered, &counts.Unanswered, &counts.LongestMs, &found) != 4)
      ADD_FAILURE() << "pinger.exe wrote: " << text;
    counts.Found = found == 1;
    std::printf("pinger: %d answered, %d unanswered, longest answer %d ms\n", counts.Answered,
                counts.Unanswered, counts.LongestMs);
    return counts;
  }

 private:
  std::string out_;
  HANDLE process_ = nullptr;
};

}  // namespace e2e
