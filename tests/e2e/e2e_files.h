// What the end-to-end build made (tests/e2e/CMakeLists.txt), as the tests
// running under Wine see it, and the check of a run that ended as it should.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

}  // namespace e2e
