/*
 * Gives tests file helpers, a way to run a program and read what it showed, and a file held open
 * by another process. RunProgram starts the program with a merged environment, then polls:
 * CollectWindow looks through the top-level windows, the first report box is recorded, and each
 * box gets its OK, until the process ends or the time is up. HeldFile uses a named event, so its
 * constructor returns once the other process has signalled or failed. Where a helper reports
 * trouble to GoogleTest, the calling test still runs on, so it must check the result it got.
 */
#include "wintest.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <map>

#ifndef WINTEST_HOLD_FILE
#error WINTEST_HOLD_FILE names hold_file.exe
#endif

namespace wintest {

std::string WindowsPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

DWORD FileAttributes(const std::string& path) {
  return GetFileAttributesA(path.c_str());
}

bool FileExists(const std::string& path) {
  const DWORD attributes = FileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The first test is needed because INVALID_FILE_ATTRIBUTES has all bits set, the directory bit
// too: without it a missing path would count as a folder.
bool FolderExists(const std::string& path) {
  const DWORD attributes = FileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFileBytes(const std::string& path) {
  return ReadOpenedFile(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                        path);
}

// Takes over the handle: the caller must not use or close it afterwards.
std::string ReadOpenedFile(HANDLE file, const std::string& path) {
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "can't open " << path << " (error " << GetLastError() << ")";
    return "";
  }
  std::string bytes;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  CloseHandle(file);
  return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE)
      << "can't create " << path << " (error " << GetLastError() << ")";
  DWORD put = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  // Closed before the check, because a failing ASSERT_TRUE returns from here at once and would
  // leave the file open.
  CloseHandle(file);
  ASSERT_TRUE(ok && put == bytes.size()) << "can't write " << path;
}

testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return testing::AssertionSuccess();
  // With both ends given, std::mismatch stops at the shorter string. "abc" against "abcd" is
  // reported as 3 bytes where 4 were expected, first difference at offset 3.
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at offset " << (mismatch.first - actual.begin());
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string& path) {
  const DWORD attributes = FileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileA refuses a read-only file, so the attributes are reset first. The file-or-folder
  // choice below uses the value read before that.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (FindNextFileA(search, &found));
    // The search handle must be closed before the folder is removed, since it keeps the folder in
    // use. The entries go first because RemoveDirectoryA takes only an empty folder.
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

// Parameterized tests have slashes in their names, which would split the folder path:
// "Probe/FailureReport" becomes "Probe_FailureReport". Outside a running test the result is
// "none".
std::string CurrentTestName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  return name;
}

std::string FreshTestFolder(const std::string& name) {
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, temp);
  // GetTempPathA's result ends in a backslash, so none is added here. Creating the root fails
  // harmlessly when an earlier run left it; only the test's own folder is checked.
  const std::string root = std::string(temp) + "velmora-tests";
  CreateDirectoryA(root.c_str(), nullptr);
  const std::string folder = root + "\\" + name;
  RemoveTree(folder);
  CreateDirectoryA(folder.c_str(), nullptr);
  EXPECT_TRUE(FolderExists(folder)) << folder;
  return folder;
}

void FillDrive(const std::string& filler, std::uint64_t keep_free) {
  HANDLE file = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << filler << " (error " << GetLastError() << ")";
  const std::string chunk(65536, 'F');
  // The sizes run 65536, 4096, 256, 16, 1; the next division gives 0 and ends the loop. Each size
  // repeats until a write fails or comes up short, so the single bytes fill what the larger blocks
  // could not.
  for (DWORD size = 65536; size > 0; size /= 16) {
    DWORD written = 0;
    while (WriteFile(file, chunk.data(), size, &written, nullptr) && written == size) {
    }
  }
  if (keep_free > 0) {
    LARGE_INTEGER back;
    // A negative distance from the end cuts off the tail. If the file is smaller than keep_free,
    // the seek fails, the file keeps its size and the expectation reports it. The filler stays on
    // the drive until the caller deletes it.
    back.QuadPart = -static_cast<LONGLONG>(keep_free);
    EXPECT_TRUE(SetFilePointerEx(file, back, nullptr, FILE_END) && SetEndOfFile(file))
        << filler << " (error " << GetLastError() << ")";
  }
  CloseHandle(file);
}

std::string ProgramFolder() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of('\\'));
}

WindowInfo DescribeWindow(HWND window) {
  WindowInfo info;
  if (!window || !IsWindow(window)) return info;
  info.Found = true;
  info.Handle = window;
  char text[4096] = {};
  GetClassNameA(window, text, sizeof text);
  info.ClassName = text;
  // The buffer still holds the class name; emptied so that a failed caption read can't return it
  // as the caption.
  text[0] = '\0';
  GetWindowTextA(window, text, sizeof text);
  info.Caption = text;
  GetWindowRect(window, &info.Rect);
  info.Style = GetWindowLongA(window, GWL_STYLE);
  info.ExStyle = GetWindowLongA(window, GWL_EXSTYLE);
  info.Owner = GetWindow(window, GW_OWNER);
  info.Visible = IsWindowVisible(window) != FALSE;
  return info;
}

namespace {

// Passed through EnumWindows as its context: ProcessId is set by the caller, the two handles are
// filled in by CollectWindow and stay null when nothing matches.
struct ProcessWindows {
  DWORD ProcessId;
  HWND ReportBox = nullptr;
  HWND AppWindow = nullptr;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  auto& found = *reinterpret_cast<ProcessWindows*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != found.ProcessId) return TRUE;
  char class_name[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  char caption[256] = {};
  GetWindowTextA(window, caption, sizeof caption);
  // #32770 is the class of every standard dialog, so the title is what singles out the report.
  if (std::string_view(class_name) == "#32770" && std::string_view(caption) == "Anwendungsfehler")
    found.ReportBox = window;
  if (std::string_view(class_name) == "TApplication") found.AppWindow = window;
  return TRUE;
}

BOOL CALLBACK CollectButton(HWND window, LPARAM context) {
  char class_name[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  if (lstrcmpiA(class_name, "Button") == 0)
    reinterpret_cast<std::vector<int>*>(context)->push_back(GetDlgCtrlID(window));
  return TRUE;
}

std::string EnvironmentBlock(const Environment& changes) {
  // Windows keeps the variables sorted, case-insensitively.
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
      return lstrcmpiA(a.c_str(), b.c_str()) < 0;
    }
  };
  // The comparison also decides what counts as the same variable: a change to "TEMP" replaces the
  // value of an existing "Temp" instead of adding a second entry.
  std::map<std::string, std::string, NoCase> variables;
  char* block = GetEnvironmentStringsA();
  for (const char* entry = block; *entry; entry += lstrlenA(entry) + 1) {
    const std::string text = entry;
    const std::size_t equals = text.find('=', 1);  // "=C:=C:\..." entries start with '='
    if (equals == std::string::npos) continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : changes) variables[name] = value;
  std::string result;
  for (const auto& [name, value] : variables) {
    result += name + "=" + value;
    result.push_back('\0');
  }
  // A block ends with an empty string, hence one more zero byte after the last entry's own.
  result.push_back('\0');
  return result;
}

}  // namespace

// Both are set because Windows looks at TMP first and then at TEMP.
Environment WithTempFolder(const std::string& folder) {
  return {{"TMP", folder}, {"TEMP", folder}};
}

RunResult RunProgram(const std::string& exe, const RunOptions& options) {
  RunResult result;
  std::string command_line = "\"" + exe + "\"";
  // Added as it stands, so callers must quote arguments that contain spaces themselves.
  if (!options.Arguments.empty()) command_line += " " + options.Arguments;
  std::string environment = EnvironmentBlock(options.Env);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                      environment.data(),
                      options.CurrentFolder.empty() ? nullptr : options.CurrentFolder.c_str(),
                      &startup, &process)) {
    ADD_FAILURE() << "can't start " << exe << " (error " << GetLastError() << ")";
    // A program that never started also counts as timed out. ExitCode and ReportsShown stay 0,
    // which alone would look like a normal end.
    result.TimedOut = true;
    return result;
  }
  CloseHandle(process.hThread);
  result.ProcessId = process.dwProcessId;

  const DWORD start = GetTickCount();
  while (WaitForSingleObject(process.hProcess, 25) == WAIT_TIMEOUT) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms. The limit covers the whole run, time spent on boxes included.
    if (GetTickCount() - start > options.TimeoutMs) {
      TerminateProcess(process.hProcess, 0xDEAD);
      // TerminateProcess only starts the end; the wait lets the exit code below be the final one.
      WaitForSingleObject(process.hProcess, 10000);
      result.TimedOut = true;
      break;
    }
    ProcessWindows windows{process.dwProcessId};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    if (!windows.ReportBox || !IsWindowVisible(windows.ReportBox)) continue;
    // The box's text may not be filled in at the moment it appears.
    Sleep(50);
    char text[8192] = {};
    GetDlgItemTextA(windows.ReportBox, 0xFFFF, text, sizeof text);
    // Only the first box is recorded, and before OK is pressed, while the application window can
    // still be seen. Later boxes are just counted and answered.
    if (result.ReportsShown == 0) {
      result.ReportText = text;
      result.ReportBox = DescribeWindow(windows.ReportBox);
      result.ReportTitle = result.ReportBox.Caption;
      result.AppWindow = DescribeWindow(windows.AppWindow);
      EnumChildWindows(windows.ReportBox, CollectButton,
                       reinterpret_cast<LPARAM>(&result.ReportButtons));
    }
    ++result.ReportsShown;
    PostMessageA(windows.ReportBox, WM_COMMAND, IDOK, 0);
    // Give the box time to go before looking again.
    for (int i = 0; i < 100 && IsWindow(windows.ReportBox); ++i) {
      // Up to 100 waits of 20 ms, about 2 seconds, and fewer if the process ends. A box still
      // there at the next round would be counted a second time.
      if (WaitForSingleObject(process.hProcess, 20) != WAIT_TIMEOUT) break;
    }
  }
  GetExitCodeProcess(process.hProcess, &result.ExitCode);
  CloseHandle(process.hProcess);
  return result;
}

int WaitForChildren(DWORD parent_pid, const std::string& exe_name, DWORD timeout_ms) {
  std::vector<HANDLE> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no process snapshot (error " << GetLastError() << ")";
    return 0;
  }
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent_pid) continue;
    if (lstrcmpiA(entry.szExeFile, exe_name.c_str()) != 0) continue;
    // Handles are opened for all matches before any wait, so a child that ends meanwhile still
    // counts. One that is gone before this call does not.
    if (HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID))
      children.push_back(child);
  }
  CloseHandle(snapshot);
  for (HANDLE child : children) {
    // The timeout applies to each child in turn, so three children may take three times as long.
    EXPECT_EQ(WaitForSingleObject(child, timeout_ms), WAIT_OBJECT_0) << exe_name << " did not end";
    CloseHandle(child);
  }
  return static_cast<int>(children.size());
}

HeldFile::HeldFile(const std::string& path, DWORD access, DWORD share, DWORD hold_ms) {
  static int counter = 0;
  // Process ID and counter keep the names apart between test programs running at once and between
  // holds in one program.
  const std::string event_name =
      "velmora-held-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  // Created before the process starts, so the event exists when hold_file.exe looks for its name.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  const std::string exe = WindowsPath(WINTEST_HOLD_FILE);
  std::string command_line = "\"" + exe + "\" \"" + path + "\" " + std::to_string(access) + " " +
                             std::to_string(share) + " " + event_name;
  if (hold_ms != 0) command_line += " " + std::to_string(hold_ms);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    ADD_FAILURE() << "can't start " << exe << " (error " << GetLastError() << ")";
    CloseHandle(ready);
    return;
  }
  CloseHandle(process.hThread);
  // The process is waited for too, so an early exit fails at once instead of after 60 seconds. If
  // both are signalled, the lower index wins: a short timed hold that is already over still counts
  // as opened.
  const HANDLE waits[] = {ready, process.hProcess};
  const DWORD which = WaitForMultipleObjects(2, waits, FALSE, 60000);
  CloseHandle(ready);
  if (which != WAIT_OBJECT_0) {
    ADD_FAILURE() << "hold_file.exe did not open " << path;
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return;
  }
  // Set only on success, so after any failure Holding() is false and the destructor has nothing to
  // do.
  process_ = process.hProcess;
}

HeldFile::~HeldFile() {
  if (!process_) return;
  TerminateProcess(process_, 0);
  // Windows closes the file as the process ends; waiting for that lets the caller use the file
  // right after destruction. After a timed hold that has run out, this returns at once.
  WaitForSingleObject(process_, 10000);
  CloseHandle(process_);
}

}  // namespace wintest
