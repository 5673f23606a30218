// The taskbar button's progress bar (ITaskbarList3) on the application
// window's button. The button exists only once the taskbar says so
// ("TaskbarButtonCreated", which the window procedure hands to TakeMessage);
// until then what the bar would show is kept, to be shown once it does. The
// state outlives the run's steps, so that the report shows the error state.
// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

#include <string>

#include "launcher/application_win32.h"
#include "launcher/progress.h"
#include "launcher/win32_handles.h"

namespace {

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
  } else if (const auto filter = reinterpret_cast<Filter>(
                 reinterpret_cast<void (*)()>(GetProcAddress(user, "ChangeWindowMessageFilter")))) {
    filter(message, kAllow);
  }
}

// The taskbar list's class and interface, spelled out: the import library
// that holds them (uuid) brings every GUID of the SDK along, about 35 KB.
constexpr CLSID kTaskbarList = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID kTaskbarList3 = {
    0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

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

// The button of the process's one application window.
struct TaskbarButton {
  UINT CreatedMessage = 0;
  win32::UniqueModule Com;  // ole32, loaded once the button exists
  win32::UniqueCom<ITaskbarList3> List;
  TaskbarState State = TaskbarState::kNone;
  std::uint64_t Done = 0;
  std::uint64_t Total = 0;

  bool ShowsValue() const {
    return State == TaskbarState::kNormal || State == TaskbarState::kError;
  }

  void Apply() {
    if (!List) return;
    List.Get()->SetProgressState(Application.Handle(), FlagOf(State));
    if (ShowsValue()) List.Get()->SetProgressValue(Application.Handle(), Done, Total);
  }

  void Connect() {
    if (List) return;
    // COM is loaded only now, from the system folder: a run without a
    // taskbar (Wine, Server Core) never pays for loading it.
    if (!Com) {
      wchar_t system[MAX_PATH] = {};
      const UINT length = GetSystemDirectoryW(system, MAX_PATH);
      if (length == 0 || length >= MAX_PATH) return;
      Com.Reset(LoadLibraryW((std::wstring(system, length) + L"\\ole32.dll").c_str()));
      if (!Com) return;
    }
    using Initialize = HRESULT(WINAPI*)(void*, DWORD);
    using Create = HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
    const auto initialize = reinterpret_cast<Initialize>(
        reinterpret_cast<void (*)()>(GetProcAddress(Com.Get(), "CoInitializeEx")));
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void (*)()>(GetProcAddress(Com.Get(), "CoCreateInstance")));
    if (!initialize || !create) return;
    // Once per process; a second call only counts up.
    initialize(nullptr, COINIT_APARTMENTTHREADED);
    ITaskbarList3* list = nullptr;
    if (FAILED(create(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3,
                      reinterpret_cast<void**>(&list))))
      return;  // no taskbar list (Vista): no progress
    List.Reset(list);
    if (FAILED(List.Get()->HrInit())) {
      List.Reset();
      return;
    }
    Apply();
  }
};

TaskbarButton Button;

}  // namespace

void WindowsTaskbarCalls::ListenForButton() {
  if (!Application.Handle() || Button.CreatedMessage != 0) return;
  Button.CreatedMessage = RegisterWindowMessageA("TaskbarButtonCreated");
  // The launcher runs elevated; the taskbar does not: without this, the
  // message would be filtered out.
  if (Button.CreatedMessage != 0) LetThrough(Application.Handle(), Button.CreatedMessage);
}

void WindowsTaskbarCalls::PumpMessages() {
  PumpApplicationMessages();
}

void WindowsTaskbarCalls::SetState(TaskbarState state) {
  Button.State = state;
  Button.Apply();
}

void WindowsTaskbarCalls::SetValue(std::uint64_t done, std::uint64_t total) {
  Button.Done = done;
  Button.Total = total;
  if (Button.List && Button.ShowsValue())
    Button.List.Get()->SetProgressValue(Application.Handle(), done, total);
}

bool WindowsTaskbarCalls::TakeMessage(unsigned message) noexcept {
  if (message == 0 || message != Button.CreatedMessage) return false;
  Button.Connect();
  return true;
}

void WindowsTaskbarCalls::Disconnect() noexcept {
  // The taskbar list goes before the window (ole32 stays loaded: the
  // process ends next).
  Button.List.Reset();
}
