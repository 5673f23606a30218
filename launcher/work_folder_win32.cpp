// The Windows calls behind the working folder: every entry below the
// temporary folder is opened relative to its folder's handle with the native
// calls (NtCreateFile with RootDirectory, FILE_OPEN_REPARSE_POINT), which
// kernel32 does not offer.
// clang-format off
#include <windows.h>
#include <winternl.h>
#include <aclapi.h>
#include <restartmanager.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "launcher/win32_handles.h"
#include "launcher/work_folder.h"

namespace {

constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);

// The Win32 error for a native status. A file whose deletion waits for its
// last handle keeps its own number here (Win32 calls report it as access
// denied, which would hide that waiting cures it).
std::uint32_t ErrorOf(NTSTATUS status) {
  if (status == kStatusDeletePending) return ERROR_DELETE_PENDING;
  return RtlNtStatusToDosError(status);
}

HANDLE AsHandle(FolderHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Read access (listing) makes every handle count in the checks of share
// modes, so that even a held handle keeps others from opening the entry for
// deletion.
constexpr DWORD kListAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                              READ_CONTROL | SYNCHRONIZE;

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

// Attributes through the handle; closes it and gives the error if that fails.
OpenedEntry Opened(win32::UniqueHandle handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.Get(), &info)) return OpenedEntry{GetLastError(), 0, 0};
  return OpenedEntry{0, reinterpret_cast<FolderHandle>(handle.Release()), info.dwFileAttributes};
}

// NtCreateFile of `name` relative to the open folder `folder`.
OpenedEntry CreateRelative(FolderHandle folder, const std::wstring& name, DWORD access,
                           DWORD share, ULONG disposition, ULONG options,
                           PSECURITY_DESCRIPTOR security = nullptr) {
  UNICODE_STRING unicode_name;
  unicode_name.Buffer = const_cast<PWSTR>(name.c_str());
  unicode_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode_name.MaximumLength = unicode_name.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &unicode_name, OBJ_CASE_INSENSITIVE, AsHandle(folder),
                             security);
  IO_STATUS_BLOCK status;
  HANDLE handle = nullptr;
  const NTSTATUS result = NtCreateFile(&handle, access, &object, &status, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
  if (!NT_SUCCESS(result)) return OpenedEntry{ErrorOf(result), 0, 0};
  return Opened(win32::UniqueHandle(handle));
}

// WideCharToMultiByte into the ANSI code page. Where that page is UTF-8,
// Windows takes neither the best-fit flag nor a default character; every
// character has its own form there anyway.
std::string WideToAnsi(const std::wstring& text, BOOL* used_default) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size == 0) {
    flags = 0;
    used_default = nullptr;
    size = WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  }
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, text.data(), length, result.data(), size,
                      flags != 0 ? "?" : nullptr, used_default);
  return result;
}

// The handle's object name with "\\??\\" made "\\\\?\\", as GetFinalPathNameByHandleW
// gives it.
WidePath ObjectNamePath(FolderHandle entry) {
  std::vector<std::uint8_t> buffer(sizeof(OBJECT_NAME_INFORMATION) + 65536);
  ULONG needed = 0;
  const NTSTATUS status =
      NtQueryObject(AsHandle(entry), ObjectNameInformation, buffer.data(),
                    static_cast<ULONG>(buffer.size()), &needed);
  if (!NT_SUCCESS(status)) return WidePath{RtlNtStatusToDosError(status), L""};
  const auto* name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
  std::wstring path(name->Name.Buffer, name->Name.Length / sizeof(wchar_t));
  constexpr std::wstring_view kNative = L"\\??\\";
  if (path.compare(0, kNative.size(), kNative) != 0) return WidePath{ERROR_MORE_DATA, L""};
  path.replace(0, kNative.size(), L"\\\\?\\");
  return WidePath{0, std::move(path)};
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!sid || !ConvertSidToStringSidA(sid, &text)) return std::string();
  const win32::UniqueLocal owned(text);
  return text;
}

}  // namespace

WidePath WindowsFolderCalls::GetTempPathW() {
  std::wstring path(MAX_PATH + 1, L'\0');
  // A second call when the first asks for more room; the path can grow in
  // between, so a third is refused rather than looped.
  for (int i = 0; i < 2; ++i) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return WidePath{GetLastError(), L""};
    if (length < path.size()) {
      path.resize(length);
      return WidePath{0, std::move(path)};
    }
    path.assign(length, L'\0');
  }
  return WidePath{ERROR_INSUFFICIENT_BUFFER, L""};
}

WidePath WindowsFolderCalls::GetShortPathNameW(const std::wstring& path) {
  const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return WidePath{GetLastError(), L""};
  std::wstring short_path(size, L'\0');
  const DWORD length = ::GetShortPathNameW(path.c_str(), short_path.data(), size);
  if (length == 0) return WidePath{GetLastError(), L""};
  if (length >= size) return WidePath{ERROR_INSUFFICIENT_BUFFER, L""};
  short_path.resize(length);
  return WidePath{0, std::move(short_path)};
}

std::optional<std::string> WindowsFolderCalls::ToAnsiExactly(const std::wstring& path) {
  BOOL used_default = FALSE;
  std::string ansi = WideToAnsi(path, &used_default);
  if (used_default) return std::nullopt;
  // Converting back must give the same text: no character may have become
  // another one.
  if (!path.empty()) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring back(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), back.data(), length);
    if (back != path) return std::nullopt;
  }
  return ansi;
}

std::string WindowsFolderCalls::ToAnsiForMessage(const std::wstring& path) {
  return WideToAnsi(path, nullptr);
}

std::uint32_t WindowsFolderCalls::GetFileAttributesA(const std::string& path) {
  return ::GetFileAttributesA(path.c_str());
}

void WindowsFolderCalls::CreateDirectoryA(const std::string& path) {
  ::CreateDirectoryA(path.c_str(), nullptr);
}

OpenedEntry WindowsFolderCalls::OpenFolder(const std::string& path) {
  // Shared in every way: the temporary folder is the user's, and the launcher
  // only needs the handle to open its own folder in it.
  win32::UniqueFile folder(CreateFileA(path.c_str(), kListAccess,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return OpenedEntry{GetLastError(), 0, 0};
  const OpenedEntry opened = Opened(win32::UniqueHandle(folder.Release()));
  if (opened.Error == 0 && (opened.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(AsHandle(opened.Handle));
    return OpenedEntry{ERROR_DIRECTORY, 0, 0};
  }
  return opened;
}

OpenedEntry WindowsFolderCalls::OpenEntry(FolderHandle folder, const std::wstring& name,
                                          OpenFor purpose) {
  const OpenMode mode = ModeFor(purpose);
  return CreateRelative(folder, name, mode.Access, mode.Share, FILE_OPEN, kOpenOptions);
}

OpenedEntry WindowsFolderCalls::CreateFolder(FolderHandle folder, const std::wstring& name,
                                             std::string_view sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(std::string(sddl).c_str(),
                                                            SDDL_REVISION_1, &descriptor, nullptr))
    return OpenedEntry{GetLastError(), 0, 0};
  const win32::UniqueLocal owned(descriptor);
  // Made and opened in one call: nothing can take its place in between.
  const OpenMode mode = ModeFor(OpenFor::kHoldFolder);
  return CreateRelative(folder, name, mode.Access, mode.Share, FILE_CREATE,
                        kOpenOptions | FILE_DIRECTORY_FILE, descriptor);
}

OpenedEntry WindowsFolderCalls::CreateNewFile(FolderHandle folder, const std::wstring& name) {
  return CreateRelative(folder, name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                        FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                            FILE_NON_DIRECTORY_FILE);
}

std::uint32_t WindowsFolderCalls::WriteFile(FolderHandle file, std::span<const std::uint8_t> bytes) {
  DWORD written = 0;
  if (!::WriteFile(AsHandle(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr))
    return GetLastError();
  // A write that ends at a full disk can succeed with fewer bytes.
  return written == bytes.size() ? 0 : ERROR_DISK_FULL;
}

std::int32_t WindowsFolderCalls::ReadFile(FolderHandle file, std::span<std::uint8_t> buffer,
                                          std::uint32_t& error) {
  DWORD got = 0;
  if (!::ReadFile(AsHandle(file), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                  nullptr)) {
    error = GetLastError();
    return -1;
  }
  return static_cast<std::int32_t>(got);
}

std::uint32_t WindowsFolderCalls::FileSize(FolderHandle file, std::uint64_t& size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(AsHandle(file), &value)) return GetLastError();
  size = static_cast<std::uint64_t>(value.QuadPart);
  return 0;
}

FolderListing WindowsFolderCalls::ListFolder(FolderHandle folder) {
  FolderListing listing;
  std::vector<char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(AsHandle(folder), kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
    kind = FileIdBothDirectoryInfo;
    for (std::size_t offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        std::string shown = WideToAnsi(name, nullptr);
        listing.Entries.push_back(
            ListedEntry{std::move(name), std::move(shown), info->FileAttributes});
      }
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) listing.Error = error;
  return listing;
}

FolderSecurity WindowsFolderCalls::ReadSecurity(FolderHandle entry) {
  FolderSecurity security;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  security.Error = GetSecurityInfo(AsHandle(entry), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &descriptor);
  if (security.Error != ERROR_SUCCESS) return security;
  const win32::UniqueLocal owned(descriptor);
  security.Owner = SidText(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision))
    security.DaclProtected = (control & SE_DACL_PROTECTED) != 0;
  security.HasDacl = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry access{header->AceType, header->AceFlags, 0, ""};
    // Allowed and denied entries share one layout: header, mask, SID.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      access.Mask = allowed->Mask;
      access.Sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
    }
    security.Dacl.push_back(std::move(access));
  }
  return security;
}

WidePath WindowsFolderCalls::FinalPath(FolderHandle entry) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(AsHandle(entry), path.data(),
                                                   static_cast<DWORD>(path.size()),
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
    return ObjectNamePath(entry);
  }
}

std::uint32_t WindowsFolderCalls::MarkForDeletion(FolderHandle entry) {
  // Windows refuses to delete a read-only file.
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(AsHandle(entry), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO change = {};
    change.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(AsHandle(entry), FileBasicInfo, &change, sizeof change);
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(AsHandle(entry), FileDispositionInfo, &disposition,
                                    sizeof disposition)
             ? 0
             : GetLastError();
}

void WindowsFolderCalls::CloseEntry(FolderHandle entry) {
  CloseHandle(AsHandle(entry));
}

std::optional<FileHolder> WindowsFolderCalls::HolderOf(const std::wstring& path) {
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
  using End = DWORD(WINAPI*)(DWORD);
  const auto find = [&](const char* name) {
    return reinterpret_cast<void (*)()>(GetProcAddress(manager.Get(), name));
  };
  const auto start = reinterpret_cast<Start>(find("RmStartSession"));
  const auto add = reinterpret_cast<Register>(find("RmRegisterResources"));
  const auto list = reinterpret_cast<List>(find("RmGetList"));
  const auto end = reinterpret_cast<End>(find("RmEndSession"));
  if (!start || !add || !list || !end) return std::nullopt;

  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (start(&session, 0, key) != ERROR_SUCCESS) return std::nullopt;
  struct Session {
    End end;
    DWORD id;
    ~Session() { end(id); }
  } const held{end, session};
  // The path as the Restart Manager takes it, without the long form's prefix.
  const std::wstring file = StartablePath(path);
  LPCWSTR files[] = {file.c_str()};
  if (add(session, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return std::nullopt;
  std::vector<RM_PROCESS_INFO> holders(4);
  for (int tries = 0; tries < 3; ++tries) {
    UINT needed = 0;
    UINT count = static_cast<UINT>(holders.size());
    DWORD reasons = 0;
    const DWORD result = list(session, &needed, &count, holders.data(), &reasons);
    if (result == ERROR_MORE_DATA) {
      holders.resize(needed);
      continue;
    }
    if (result != ERROR_SUCCESS || count == 0) return std::nullopt;
    return FileHolder{ToAnsiForMessage(holders[0].strAppName), holders[0].Process.dwProcessId};
  }
  return std::nullopt;
}

void WindowsFolderCalls::Sleep(std::uint32_t milliseconds) {
  ++retries_;
  ::Sleep(milliseconds);
}
