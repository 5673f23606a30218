// The real start of the second stage.
#include <windows.h>

#include "launcher/installer.h"
#include "launcher/win32_handles.h"
#include "launcher/win32_text.h"

namespace {

// Two handles mean the same file when the volume serial number and both halves of the 64-bit file
// index agree; the index alone is unique only within one volume. A query that fails on either
// handle also gives false, so the caller can't tell it from a different file.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

// The new process exists but its first thread has run nothing yet, which leaves room for
// ImageIsFile to compare its image before Resume lets it go or Terminate ends it. Error 0 comes
// with both handles, any other value with an empty owner.
StartedProcess WindowsInstallerCalls::StartSuspended(const std::wstring& application,
                                                     const std::wstring& command_line,
                                                     const std::wstring& folder) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // Without this flag Windows ignores wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line.
  std::wstring line = command_line;
  // FALSE keeps the launcher's inheritable handles out of the child, and the default error mode
  // keeps it from taking over the launcher's own.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_DEFAULT_ERROR_MODE, nullptr, folder.c_str(),
                      &startup, &process))
    return StartedProcess{GetLastError(), {}};
  return StartedProcess{0, UniqueProcess({process.hProcess, process.hThread}, {this})};
}

// `same` is written only when 0 is returned; after an error it still has the caller's value.
std::uint32_t WindowsInstallerCalls::ImageIsFile(const UniqueProcess& process,
                                                 const UniqueEntry& file, bool& same) {
  std::wstring image(MAX_PATH, L'\0');
  for (;;) {
    // In: the buffer's size; out: the characters written, without the final null. It is therefore
    // set anew on each pass.
    DWORD length = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process.Get().Process, 0, image.data(), &length)) {
      image.resize(length);
      break;
    }
    const DWORD error = GetLastError();
    // Only a buffer that is too short is tried again. Doubling from 260 gives 520, 1040 and so on
    // up to 33280, the first size past the limit, where a further failure is returned.
    if (error != ERROR_INSUFFICIENT_BUFFER || image.size() >= 32768) return error;
    image.resize(image.size() * 2);
  }
  // The image's file as its path names it now, compared by identity with the
  // held one: a path that names another file by now gives another identity.
  const win32::UniqueFile opened(CreateFileW(image.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                             nullptr));
  if (!opened) return GetLastError();
  same = SameFile(opened.Get(), file.Get());
  return 0;
}

// ResumeThread returns the previous suspend count, 1 after StartSuspended, so only -1 is a
// failure.
std::uint32_t WindowsInstallerCalls::Resume(const UniqueProcess& process) {
  return ResumeThread(process.Get().Thread) == static_cast<DWORD>(-1) ? GetLastError() : 0;
}

void WindowsInstallerCalls::Terminate(const UniqueProcess& process) {
  TerminateProcess(process.Get().Process, 1);
}

WidePath WindowsInstallerCalls::GetShortPathNameW(const std::wstring& path) {
  return ShortPathOf(path);
}

// Closing the handles doesn't end the process: a resumed one runs on.
void WindowsInstallerCalls::Close(ProcessHandles process) noexcept {
  win32::HandleTraits::Close(process.Thread);
  win32::HandleTraits::Close(process.Process);
}
