// Helpers for the Windows tests and the end-to-end tests that run under Wine:
// files and folders, running a program with its own temporary folder, the
// failure report's message box, the application window, and waiting for the
// second stage that a launcher starts through the shell.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wintest {

// "/" becomes "\": build paths reach the tests as Z:/... .
std::string WindowsPath(std::string_view path);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// The whole file; fails the current test (and returns "") if it can't be read.
std::string ReadFileBytes(const std::string& path);
// All of a file that the caller opened (or INVALID_HANDLE_VALUE: a failure
// that names `path`), closed once read.
std::string ReadOpenedFile(HANDLE file, const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);
// Compares two byte strings and, where they differ, says how in one line
// (sizes and the first differing offset) rather than printing them.
testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);
void RemoveTree(const std::string& path);
// Names of a folder's entries, without "." and "..", sorted; empty when
// the folder can't be listed.
std::vector<std::string> Listing(const std::string& folder);
DWORD FileAttributes(const std::string& path);

// A new, empty folder for one test: the Windows temporary folder, then
// "velmora-tests\<name>". Whatever an earlier run left there is removed.
std::string FreshTestFolder(const std::string& name);

// The current test's name, usable as a folder name.
std::string CurrentTestName();

// A top-level window as the tests look at it.
struct WindowInfo {
  bool Found = false;
  HWND Handle = nullptr;
  std::string ClassName;
  std::string Caption;
  RECT Rect = {};
  LONG Style = 0;
  LONG ExStyle = 0;
  HWND Owner = nullptr;
  bool Visible = false;
};
WindowInfo DescribeWindow(HWND window);

struct RunResult {
  DWORD ProcessId = 0;
  DWORD ExitCode = 0;
  bool TimedOut = false;
  int ReportsShown = 0;            // failure-report boxes answered
  std::string ReportTitle;         // of the first box
  std::string ReportText;          // of the first box
  WindowInfo ReportBox;            // the first box itself
  std::vector<int> ReportButtons;  // control IDs of the first box's buttons
  WindowInfo AppWindow;            // the application window while the box showed
};

using Environment = std::vector<std::pair<std::string, std::string>>;

struct RunOptions {
  std::string Arguments = {};
  Environment Env = {};            // changes to the current environment
  std::string CurrentFolder = {};  // empty: the test program's
  DWORD TimeoutMs = 120000;
};

// Runs `exe` as `options` say, answers every failure-report box of that
// process ("Anwendungsfehler", class #32770) with OK after reading it, and
// returns once the process has ended (or was killed after the timeout).
RunResult RunProgram(const std::string& exe, const RunOptions& options = {});

// TMP and TEMP set to `folder`, which should end in a backslash, as Windows
// gives the temporary folder.
Environment WithTempFolder(const std::string& folder);

// Waits for every process named `exe_name` that `parent_pid` started and that
// is still running; returns how many there were.
int WaitForChildren(DWORD parent_pid, const std::string& exe_name, DWORD timeout_ms = 60000);

// Holds a file open in another process (hold_file.exe) until destroyed, or
// for `hold_ms` milliseconds where given (threads of the test programs are
// unreliable under qemu, so a timed hold takes the place of one that a
// thread ends).
class HeldFile {
 public:
  // `access` and `share` as CreateFileA takes them; the file (or folder)
  // must exist.
  HeldFile(const std::string& path, DWORD access, DWORD share, DWORD hold_ms = 0);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool Holding() const { return process_ != nullptr; }

 private:
  HANDLE process_ = nullptr;
};

// Fills the drive of `filler` to the last byte with that file, in ever
// smaller writes, then gives back the last `keep_free` bytes of it (a
// multiple of the drive's 4 KiB pages, so that exactly that much is free).
void FillDrive(const std::string& filler, std::uint64_t keep_free = 0);

// The folder of the running test program.
std::string ProgramFolder();

}  // namespace wintest
