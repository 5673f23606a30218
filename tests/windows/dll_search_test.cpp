// Where DLLs are looked for once the launcher has restricted the search. The
// probe's folder holds velmora_planted.dll, and the folder it runs in holds
// velmora_planted_cwd.dll; its exit code says which of them it could load
// (bit 0 beside the program, bit 1 in the current folder) and whether a
// system DLL failed to load (bit 3).
#include <gtest/gtest.h>

#include "wintest.h"

namespace {

const std::string kProbe = wintest::WindowsPath(WINTEST_REPORT_PROBE);

DWORD ProbeDllSearch(const char* mode) {
  const std::string folder = kProbe.substr(0, kProbe.find_last_of('\\')) + "\\current-folder";
  const auto run = wintest::RunProgram(kProbe, {.Arguments = mode, .CurrentFolder = folder});
  EXPECT_EQ(run.ReportsShown, 0);
  return run.ExitCode;
}

TEST(DllSearch, WithoutRestrictionPlantedDllsWouldLoad) {
  // Shows that the planted DLLs are where the search would find them.
  EXPECT_EQ(ProbeDllSearch("dll-default"), 1u | 2u);
}

TEST(DllSearch, RestrictedToTheSystemFolder) {
  // Neither planted DLL, not even the one beside the program, which the
  // fallback below would still load: the system folder alone is searched.
  EXPECT_EQ(ProbeDllSearch("dll-restricted"), 0u);
}

TEST(DllSearch, FallbackStillLoadsSystemDlls) {
  // Without SetDefaultDllDirectories, SetDllDirectoryA("") takes the current
  // folder out of the search on Windows; the program's own folder stays in,
  // which is all such a system allows. Wine 8 keeps searching the current
  // folder after SetDllDirectoryA(""), so bit 1 is not looked at here.
  const DWORD result = ProbeDllSearch("dll-fallback");
  EXPECT_EQ(result & (1u | 8u), 1u);
}

}  // namespace
