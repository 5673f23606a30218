#include "launcher/application_win32.h"

#include <algorithm>
#include <string>

#include "launcher/failure_report.h"
#include "launcher/progress.h"

const HMODULE HInstance = GetModuleHandleA(nullptr);
TApplication Application;

namespace {

// The executable's full path, however long: a path longer than MAX_PATH
// would otherwise lose the end of its file name.
std::string ExecutablePath() {
  std::string path(MAX_PATH + 1, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size() || path.size() >= 32768) {
      path.resize(std::min<std::size_t>(length, path.size()));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

LRESULT CALLBACK TApplication::WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (WindowsTaskbarCalls::TakeMessage(message)) return 0;
  // The launcher can't be stopped halfway: closing its taskbar entry would
  // only take the entry away while it goes on.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcA(window, message, w, l);
}

void PumpApplicationMessages() noexcept {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void TApplication::CreateHandle() {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = HInstance;
  window_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.lpszClassName = kApplicationWindowClass;
  RegisterClassA(&window_class);

  const std::string caption = InitialCaption(ExecutablePath());

  // Top left corner at the centre of the screen, no width and no height:
  // the window is there for the taskbar only.
  handle_ = CreateWindowExA(0, kApplicationWindowClass, caption.c_str(), kApplicationWindowStyle,
                            GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                            0, nullptr, nullptr, HInstance, nullptr);
}

void TApplication::SetTitle(std::string_view title) {
  if (!handle_) return;
  const std::string text(title);
  SetWindowTextA(handle_, text.c_str());
}

void TApplication::Destroy() noexcept {
  WindowsTaskbarCalls::Disconnect();
  if (handle_) DestroyWindow(handle_);
  handle_ = nullptr;
}

void RestrictDllSearch() noexcept {
  // Looked up at run time: systems without the update that brought it
  // (Vista, 7 and 2008 R2 without KB2533623) lack it.
  using SetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  const auto set_default = reinterpret_cast<SetDefaultDllDirectories>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  KeepCurrentFolderOutOfDllSearch();
}

void KeepCurrentFolderOutOfDllSearch() noexcept {
  SetDllDirectoryA("");
}

int RunLauncher(LauncherSteps& steps) {
  WindowsReportCalls reports;
  reports.InstallFilter();
  int exit_code = 0;
  try {
    RestrictDllSearch();
    Application.CreateHandle();
    steps.Run();
  } catch (...) {
    // The report shows while the application window, and so the taskbar
    // entry, is still there, its button in the error state.
    WindowsTaskbarCalls().SetState(TaskbarState::kError);
    ReportCurrentException(reports);
    exit_code = 1;
  }
  Application.Destroy();
  return exit_code;
}
