// The application: start-up around the run, and the application window, the
// launcher's taskbar entry. The portable rule: the window's first caption.
// The Windows side (application_win32.h) is the window and the start-up.
#pragma once

#include <string>
#include <string_view>

// The application window's caption before the title is set: the executable's
// file name without its extension, every letter after the first in lower case
// ("Setup_Velmora2024_Win64.exe" gives "Setup_velmora2024_win64"); the first
// letter stays as it is.
std::string InitialCaption(std::string_view module_path);

// What the application runs between start-up and end: the launcher's steps
// (main_win32.cpp), or a test program's.
class LauncherSteps {
 public:
  virtual void Run() = 0;

 protected:
  ~LauncherSteps() = default;
};
