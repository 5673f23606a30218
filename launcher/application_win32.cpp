#include <algorithm>
#include <string>

#include "launcher/application.h"
#include "launcher/failure_report.h"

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

void TApplication::CreateHandle() {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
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
  if (handle_) DestroyWindow(handle_);
  handle_ = nullptr;
}

DllSearch RestrictDllSearch() noexcept {
  // Looked up at run time: systems without the update that brought it
  // (Vista, 7 and 2008 R2 without KB2533623) lack it.
  const FARPROC proc = GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
  return RestrictDllSearchWith(
      reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void (*)()>(proc)));
}

DllSearch RestrictDllSearchWith(SetDefaultDllDirectoriesProc set_default) noexcept {
  if (set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return DllSearch::kSystem32Only;
  // The best such a system offers: the current folder is no longer searched
  // (the executable's own folder still is).
  SetDllDirectoryA("");
  return DllSearch::kWithoutCurrentFolder;
}

int RunLauncher(void (*steps)()) {
  InstallFailureFilter();
  int exit_code = 0;
  try {
    RestrictDllSearch();
    Application.CreateHandle();
    steps();
  } catch (...) {
    // The report shows while the application window, and so the taskbar
    // entry, is still there.
    ReportCurrentException();
    exit_code = 1;
  }
  Application.Destroy();
  return exit_code;
}
