// Start-up and the application object. The application window is the
// launcher's taskbar entry: a visible, unowned, zero-size top-level window at
// the centre of the screen with a caption bar, a system menu and a minimize
// button. Nothing is drawn in it and no message loop ever runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/progress.h"

// The application window's caption before the title is set: the executable's
// file name without its extension, every letter after the first in lower case
// ("Setup_Velmora2024_Win64.exe" gives "Setup_velmora2024_win64"); the first
// letter stays as it is. Portable (application.cpp).
std::string InitialCaption(std::string_view module_path);

#ifdef _WIN32
#include <windows.h>

#include "launcher/win32_handles.h"

// The own executable module, taken once at start-up.
extern const HMODULE HInstance;

inline constexpr const char kApplicationWindowClass[] = "TApplication";
inline constexpr DWORD kApplicationWindowStyle =
    WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;

struct ITaskbarList3;

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Start-up: creates the window, captioned with the executable's name (see
  // InitialCaption). Without a display there is no window, and the run goes
  // on without one.
  void CreateHandle();
  // The window takes the title as its caption at once.
  void SetTitle(std::string_view title);
  // End of the process: the window goes, and with it the taskbar entry.
  void Destroy() noexcept;

  HWND Handle() const noexcept { return handle_; }

  // The taskbar button's progress (WindowsTaskbarCalls): registered and let
  // through the message filter; shown at once where the button exists, else
  // kept until the taskbar announces it.
  void ListenForTaskbarButton() noexcept;
  void ShowProgressState(TaskbarState state) noexcept;
  void ShowProgressValue(std::uint64_t done, std::uint64_t total) noexcept;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void ConnectTaskbarButton() noexcept;
  void ApplyProgress() noexcept;

  HWND handle_ = nullptr;
  UINT button_created_message_ = 0;
  win32::UniqueModule com_;  // ole32, loaded once the taskbar button exists
  win32::UniqueCom<ITaskbarList3> taskbar_;
  TaskbarState state_ = TaskbarState::kNone;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

extern TApplication Application;

// Handles the application window's pending messages without waiting: the
// launcher runs no message loop, so the steps that take a while let them in.
void PumpApplicationMessages() noexcept;

// The taskbar button of the application window (TaskbarCalls, progress.h).
class WindowsTaskbarCalls final : public TaskbarCalls {
 public:
  void ListenForButton() override { Application.ListenForTaskbarButton(); }
  void PumpMessages() override { PumpApplicationMessages(); }
  void SetState(TaskbarState state) override { Application.ShowProgressState(state); }
  void SetValue(std::uint64_t done, std::uint64_t total) override {
    Application.ShowProgressValue(done, total);
  }
};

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

// The whole process around `steps`: installs the failure report's filter
// first, restricts DLL search, creates the application window, runs the
// steps, and on an exception shows the report while the window is still
// there. Returns the process's exit code: 0 after a normal run, 1 after a
// report.
int RunLauncher(void (*steps)());
#endif
