// The Windows calls on entries: every entry below the temporary folder is
// opened relative to its folder's handle with the native calls (NtCreateFile
// with RootDirectory, FILE_OPEN_REPARSE_POINT), which kernel32 does not
// offer.
// clang-format off
#include <windows.h>
#include <winternl.h>
#include <restartmanager.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "launcher/folder_entry.h"
#include "launcher/win32_handles.h"
#include "launcher/win32_text.h"

namespace {

constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);

// The Win32 error for a native status. A file whose deletion waits for its
// last handle keeps its own number here (Win32 calls report it as access
// denied, which would hide that waiting cures it).
std::uint32_t ErrorOf(NTSTATUS status) {
  if (status == kStatusDeletePending) return ERROR_DELETE_PENDING;
  return RtlNtStatusToDosError(status);
}

// Read access (listing) makes every handle count in the checks of share
// modes, so that even a held handle keeps others from opening the entry for
// deletion.
constexpr DWORD kListAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

struct OpenMode {
  DWORD Access;
  DWORD Share;
};

OpenMode ModeFor(OpenFor purpose) {
  switch (purpose) {
    case OpenFor::kHoldFolder:
      return {kListAccess, FILE_SHARE_READ | FILE_SHARE_WRITE};
    case OpenFor::kHoldFile:
      return {GENERIC_READ, FILE_SHARE_READ};
    case OpenFor::kRemove:
      break;
  }
  return {kListAccess | DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ};
}

// Every open below the temporary folder: of the entry itself, synchronous.
constexpr ULONG kOpenOptions =
    FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;

// The handle's object name with "\\??\\" made "\\\\?\\", as GetFinalPathNameByHandleW
// gives it.
WidePath ObjectNamePath(HANDLE entry) {
  std::vector<std::uint8_t> buffer(sizeof(OBJECT_NAME_INFORMATION) + 65536);
  ULONG needed = 0;
  const NTSTATUS status = NtQueryObject(entry, ObjectNameInformation, buffer.data(),
                                        static_cast<ULONG>(buffer.size()), &needed);
  if (!NT_SUCCESS(status)) return WidePath{RtlNtStatusToDosError(status), L""};
  const auto* name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
  std::wstring path(name->Name.Buffer, name->Name.Length / sizeof(wchar_t));
  constexpr std::wstring_view kNative = L"\\??\\";
  if (path.compare(0, kNative.size(), kNative) != 0) return WidePath{ERROR_MORE_DATA, L""};
  path.replace(0, kNative.size(), L"\\\\?\\");
  return WidePath{0, std::move(path)};
}

// The attributes through the handle, and the handle handed out as a
// UniqueEntry of `calls`; the error where the attributes can't be read (the
// handle is let go then).
OpenedEntry Opened(EntryCalls& calls, win32::UniqueHandle handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.Get(), &info)) return OpenedEntry{GetLastError(), {}, 0};
  return OpenedEntry{0, UniqueEntry(handle.Release(), {&calls}), info.dwFileAttributes};
}

// NtCreateFile of `name` relative to the open folder `folder`.
OpenedEntry CreateRelative(EntryCalls& calls, const UniqueEntry& folder, const std::wstring& name,
                           DWORD access, DWORD share, ULONG disposition, ULONG options,
                           PSECURITY_DESCRIPTOR security = nullptr) {
  UNICODE_STRING unicode_name;
  unicode_name.Buffer = const_cast<PWSTR>(name.c_str());
  unicode_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode_name.MaximumLength = unicode_name.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &unicode_name, OBJ_CASE_INSENSITIVE, folder.Get(), security);
  IO_STATUS_BLOCK status;
  HANDLE handle = nullptr;
  const NTSTATUS result =
      NtCreateFile(&handle, access, &object, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                   disposition, options, nullptr, 0);
  if (!NT_SUCCESS(result)) return OpenedEntry{ErrorOf(result), {}, 0};
  return Opened(calls, win32::UniqueHandle(handle));
}

}  // namespace

OpenedEntry WindowsEntryCalls::OpenFolder(const std::string& path) {
  // Shared in every way: the temporary folder is the user's, and the launcher
  // only needs the handle to open its own folder in it.
  win32::UniqueFile folder(
      CreateFileA(path.c_str(), kListAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return OpenedEntry{GetLastError(), {}, 0};
  OpenedEntry opened = Opened(*this, win32::UniqueHandle(folder.Release()));
  if (opened.Error == 0 && (opened.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return OpenedEntry{ERROR_DIRECTORY, {}, 0};
  return opened;
}

OpenedEntry WindowsEntryCalls::OpenEntry(const UniqueEntry& folder, const std::wstring& name,
                                         OpenFor purpose) {
  const OpenMode mode = ModeFor(purpose);
  return CreateRelative(*this, folder, name, mode.Access, mode.Share, FILE_OPEN, kOpenOptions);
}

OpenedEntry WindowsEntryCalls::CreateFolder(const UniqueEntry& folder, const std::wstring& name,
                                            std::string_view sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(std::string(sddl).c_str(),
                                                            SDDL_REVISION_1, &descriptor, nullptr))
    return OpenedEntry{GetLastError(), {}, 0};
  const win32::UniqueLocal owned(descriptor);
  // Made and opened in one call: nothing can take its place in between.
  const OpenMode mode = ModeFor(OpenFor::kHoldFolder);
  return CreateRelative(*this, folder, name, mode.Access, mode.Share, FILE_CREATE,
                        kOpenOptions | FILE_DIRECTORY_FILE, descriptor);
}

OpenedEntry WindowsEntryCalls::CreateNewFile(const UniqueEntry& folder, const std::wstring& name) {
  return CreateRelative(
      *this, folder, name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_CREATE,
      FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
}

std::uint32_t WindowsEntryCalls::WriteFile(const UniqueEntry& file,
                                           std::span<const std::uint8_t> bytes) {
  DWORD written = 0;
  if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return GetLastError();
  // A write that ends at a full disk can succeed with fewer bytes.
  return written == bytes.size() ? 0 : ERROR_DISK_FULL;
}

std::int32_t WindowsEntryCalls::ReadFile(const UniqueEntry& file, std::span<std::uint8_t> buffer,
                                         std::uint32_t& error) {
  DWORD got = 0;
  if (!::ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    error = GetLastError();
    return -1;
  }
  return static_cast<std::int32_t>(got);
}

std::uint32_t WindowsEntryCalls::FileSize(const UniqueEntry& file, std::uint64_t& size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(file.Get(), &value)) return GetLastError();
  size = static_cast<std::uint64_t>(value.QuadPart);
  return 0;
}

WidePath WindowsEntryCalls::FinalPath(const UniqueEntry& entry) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(entry.Get(), path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length != 0 && length < path.size()) {
      path.resize(length);
      return WidePath{0, std::move(path)};
    }
    if (length != 0) {
      path.assign(length + 1, L'\0');  // the room it asks for, its zero included
      continue;
    }
    // Wine's GetFinalPathNameByHandleW has room for MAX_PATH characters only
    // and fails with ERROR_MORE_DATA beyond; its object name ("\??\C:\...")
    // is the same path in the native form.
    const DWORD error = GetLastError();
    if (error != ERROR_MORE_DATA) return WidePath{error, L""};
    return ObjectNamePath(entry.Get());
  }
}

std::uint32_t WindowsEntryCalls::MarkForDeletion(const UniqueEntry& entry) {
  // Windows refuses to delete a read-only file.
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(entry.Get(), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO change = {};
    change.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(entry.Get(), FileBasicInfo, &change, sizeof change);
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(entry.Get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)
             ? 0
             : GetLastError();
}

std::optional<FileHolder> WindowsEntryCalls::HolderOf(const std::wstring& path) {
  // From the system folder by its full path: the DLL search may still take
  // the executable's own folder where the system is old.
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  const win32::UniqueModule manager(
      LoadLibraryW((std::wstring(system, length) + L"\\rstrtmgr.dll").c_str()));
  if (!manager) return std::nullopt;
  using Start = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
  using Register = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
  using List = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);
  const auto find = [&](const char* name) {
    return reinterpret_cast<void (*)()>(GetProcAddress(manager.Get(), name));
  };
  const auto start = reinterpret_cast<Start>(find("RmStartSession"));
  const auto add = reinterpret_cast<Register>(find("RmRegisterResources"));
  const auto list = reinterpret_cast<List>(find("RmGetList"));
  const auto end = reinterpret_cast<win32::RmSessionTraits::End>(find("RmEndSession"));
  if (!start || !add || !list || !end) return std::nullopt;

  DWORD id = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (start(&id, 0, key) != ERROR_SUCCESS) return std::nullopt;
  const win32::UniqueRmSession session(id, {end});
  // The path as the Restart Manager takes it, without the long form's prefix.
  const std::wstring file = StartablePath(path);
  LPCWSTR files[] = {file.c_str()};
  if (add(session.Get(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return std::nullopt;
  std::vector<RM_PROCESS_INFO> holders(4);
  for (int tries = 0; tries < 3; ++tries) {
    UINT needed = 0;
    UINT count = static_cast<UINT>(holders.size());
    DWORD reasons = 0;
    const DWORD result = list(session.Get(), &needed, &count, holders.data(), &reasons);
    if (result == ERROR_MORE_DATA) {
      holders.resize(needed);
      continue;
    }
    if (result != ERROR_SUCCESS || count == 0) return std::nullopt;
    return FileHolder{WideToAnsi(holders[0].strAppName, nullptr), holders[0].Process.dwProcessId};
  }
  return std::nullopt;
}

void WindowsEntryCalls::Close(void* entry) noexcept {
  win32::HandleTraits::Close(entry);
}
