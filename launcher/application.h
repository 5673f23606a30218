// The application object and its window, which is the launcher's taskbar
// entry: a visible, unowned, zero-size top-level window at the centre of the
// screen with a caption bar, a system menu and a minimize button. Nothing is
// drawn in it and no message loop ever runs.
#pragma once

#include <windows.h>

#include <string_view>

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
  // The program registers no initialisation hook: nothing to do.
  void Initialize() {}
  // The window takes the title as its caption at once.
  void SetTitle(std::string_view title);
  // There is no main form, so running returns at once.
  void Run() {}
  // End of the process: the window goes, and with it the taskbar entry.
  void Destroy() noexcept;

  HWND Handle() const noexcept { return handle_; }

 private:
  HWND handle_ = nullptr;
};

extern TApplication Application;
