// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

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

// ChangeWindowMessageFilterEx (Windows 7 on) lets one message through to one
// window; ChangeWindowMessageFilter (Vista) to the whole process. Looked up
// at run time, as each system has one of them.
void LetThrough(HWND window, UINT message) {
  const HMODULE user = GetModuleHandleA("user32.dll");
  using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  using Filter = BOOL(WINAPI*)(UINT, DWORD);
  constexpr DWORD kAllow = 1;  // MSGFLT_ALLOW, MSGFLT_ADD
  if (const auto filter_ex = reinterpret_cast<FilterEx>(
          reinterpret_cast<void (*)()>(GetProcAddress(user, "ChangeWindowMessageFilterEx")))) {
    filter_ex(window, message, kAllow, nullptr);
  } else if (const auto filter = reinterpret_cast<Filter>(reinterpret_cast<void (*)()>(
                 GetProcAddress(user, "ChangeWindowMessageFilter")))) {
    filter(message, kAllow);
  }
}

// The taskbar list's class and interface, spelled out: the import library
// that holds them (uuid) brings every GUID of the SDK along, about 35 KB.
constexpr CLSID kTaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID kTaskbarList3 = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

TBPFLAG FlagOf(TaskbarState state) {
  switch (state) {
    case TaskbarState::kIndeterminate:
      return TBPF_INDETERMINATE;
    case TaskbarState::kNormal:
      return TBPF_NORMAL;
    case TaskbarState::kError:
      return TBPF_ERROR;
    case TaskbarState::kNone:
      break;
  }
  return TBPF_NOPROGRESS;
}

}  // namespace

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

LRESULT CALLBACK TApplication::WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != 0 && message == Application.button_created_message_) {
    Application.ConnectTaskbarButton();
    return 0;
  }
  // The launcher can't be stopped halfway: closing its taskbar entry would
  // only take the entry away while it goes on.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcA(window, message, w, l);
}

void TApplication::ListenForTaskbarButton() noexcept {
  if (!handle_ || button_created_message_ != 0) return;
  button_created_message_ = RegisterWindowMessageA("TaskbarButtonCreated");
  // The launcher runs elevated; the taskbar does not: without this, the
  // message would be filtered out.
  if (button_created_message_ != 0) LetThrough(handle_, button_created_message_);
}

void TApplication::ConnectTaskbarButton() noexcept {
  if (taskbar_) return;
  // COM is loaded only now, from the system folder: a run without a taskbar
  // (Wine, Server Core) never pays for loading it.
  if (!com_) {
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    com_.Reset(LoadLibraryW((std::wstring(system, length) + L"\\ole32.dll").c_str()));
    if (!com_) return;
  }
  using Initialize = HRESULT(WINAPI*)(void*, DWORD);
  using Create = HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
  const auto initialize = reinterpret_cast<Initialize>(
      reinterpret_cast<void (*)()>(GetProcAddress(com_.Get(), "CoInitializeEx")));
  const auto create = reinterpret_cast<Create>(
      reinterpret_cast<void (*)()>(GetProcAddress(com_.Get(), "CoCreateInstance")));
  if (!initialize || !create) return;
  // Once per process; a second call only counts up.
  initialize(nullptr, COINIT_APARTMENTTHREADED);
  ITaskbarList3* list = nullptr;
  if (FAILED(create(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3,
                    reinterpret_cast<void**>(&list))))
    return;  // no taskbar list (Vista): no progress
  taskbar_.Reset(list);
  if (FAILED(taskbar_.Get()->HrInit())) {
    taskbar_.Reset();
    return;
  }
  ApplyProgress();
}

void TApplication::ApplyProgress() noexcept {
  if (!taskbar_) return;
  taskbar_.Get()->SetProgressState(handle_, FlagOf(state_));
  if (state_ == TaskbarState::kNormal || state_ == TaskbarState::kError)
    taskbar_.Get()->SetProgressValue(handle_, done_, total_);
}

void TApplication::ShowProgressState(TaskbarState state) noexcept {
  state_ = state;
  ApplyProgress();
}

void TApplication::ShowProgressValue(std::uint64_t done, std::uint64_t total) noexcept {
  done_ = done;
  total_ = total;
  if (taskbar_ && (state_ == TaskbarState::kNormal || state_ == TaskbarState::kError))
    taskbar_.Get()->SetProgressValue(handle_, done_, total_);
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
  // The taskbar list goes before the library that made it (com_ stays
  // loaded: the process ends next).
  taskbar_.Reset();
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
    // entry, is still there, its button in the error state.
    Application.ShowProgressState(TaskbarState::kError);
    ReportCurrentException();
    exit_code = 1;
  }
  Application.Destroy();
  return exit_code;
}
