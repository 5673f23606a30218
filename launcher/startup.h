// Start-up, the top-level failure report and the end of the process.
#pragma once

#include <string_view>

// How DLL search was restricted.
enum class DllSearch {
  kSystem32Only,          // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
  kWithoutCurrentFolder,  // SetDllDirectoryA(""), where the former is missing
};

// Keeps every later DLL load (the shell's, the common controls', ...) to the
// system folder, so that a DLL planted beside the executable, in a downloads
// folder for example, is never loaded into the elevated process.
DllSearch RestrictDllSearch() noexcept;

// The same with the system's SetDefaultDllDirectories given (null where the
// system lacks it), so that tests can take the fallback on any system.
using SetDefaultDllDirectoriesProc = int(__stdcall*)(unsigned long directory_flags);
DllSearch RestrictDllSearchWith(SetDefaultDllDirectoriesProc set_default_dll_directories) noexcept;

// The unhandled-exception filter that turns a system exception into the
// failure report and exit code 1.
void InstallFailureFilter() noexcept;

// Shows the failure report for an exception of class `class_name` with
// `message`, raised at `address` (absolute; null when unknown).
void ShowFailureReport(std::string_view class_name, std::string_view message,
                       const void* address) noexcept;

// Shows the failure report for the exception being handled; called inside a
// catch block. std::bad_alloc is reported as EOutOfMemory.
void ReportCurrentException() noexcept;

// The whole run: installs the failure handler first, restricts DLL search,
// creates the application window, runs `sequence`, and on an exception shows
// the report while the window is still there. Returns the process's exit
// code: 0 after a normal run, 1 after a report.
int RunLauncher(void (*sequence)());
