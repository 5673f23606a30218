// The application object and the start-up: Windows only, for the *_win32.cpp
// files and the Windows test programs. The application window is the
// launcher's taskbar entry: a visible, unowned, zero-size top-level window at
// the centre of the screen with a caption bar, a system menu and a minimize
// button. Nothing is drawn in it and no message loop ever runs; the steps
// that take a while let its messages in (PumpApplicationMessages).
#pragma once

#include <windows.h>

#include <string_view>

#include "launcher/application.h"

// The own executable module, taken once at start-up.
extern const HMODULE HInstance;

inline constexpr const char kApplicationWindowClass[] = "TApplication";
inline constexpr DWORD kApplicationWindowStyle =
    WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;

class TApplication {
 public:
  // Start-up: creates the window, captioned with the executable's name (see
  // InitialCaption). Without a display there is no window, and the run goes
  // on without one.
  void CreateHandle();
  // The window takes the title as its caption at once.
  void SetTitle(std::string_view title);
  // End of the process: the window goes, and with it the taskbar entry.
  void Destroy() noexcept;

  HWND Handle() const noexcept { return handle_; }

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);

  HWND handle_ = nullptr;
};

extern TApplication Application;

// Handles the application window's pending messages without waiting.
void PumpApplicationMessages() noexcept;

// Keeps every later DLL load (the shell's, the common controls', ...) to the
// system folder, so that a DLL planted beside the executable, in a downloads
// folder for example, is never loaded into the elevated process. Where the
// system lacks SetDefaultDllDirectories, KeepCurrentFolderOutOfDllSearch.
void RestrictDllSearch() noexcept;
// The best such a system offers: the current folder is no longer searched
// (the executable's own folder still is).
void KeepCurrentFolderOutOfDllSearch() noexcept;

// The whole process around `steps`: installs the failure report's filter
// first, restricts DLL search, creates the application window, runs the
// steps, and on an exception shows the report while the window is still
// there, its taskbar button in the error state. Returns the process's exit
// code: 0 after a normal run, 1 after a report.
int RunLauncher(LauncherSteps& steps);
