// The Windows calls behind the working folder and the temporary folder.
// clang-format off
#include <windows.h>
#include <winternl.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "base/unique_resource.h"
#include "launcher/protected_folder.h"
#include "launcher/temp_folder.h"
#include "launcher/work_folder.h"

namespace {

struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type memory) noexcept { LocalFree(memory); }
};
using LocalMemory = UniqueResource<LocalMemoryTraits>;

// How an entry is opened for each purpose. Read access (listing) makes
// every handle count in the checks of share modes, so that even a held
// handle keeps others from opening the entry for deletion.
DWORD AccessFor(OpenFor purpose) {
  constexpr DWORD kRead = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  return purpose == OpenFor::kHold ? kRead : kRead | DELETE | FILE_WRITE_ATTRIBUTES;
}
DWORD ShareFor(OpenFor purpose) {
  return purpose == OpenFor::kHold ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
}

// Attributes through the handle; closes it and gives the error if that fails.
OpenedEntry Opened(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return OpenedEntry{error, 0, 0};
  }
  return OpenedEntry{0, reinterpret_cast<FolderHandle>(handle), info.dwFileAttributes};
}

HANDLE AsHandle(FolderHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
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

class RealFolderCalls final : public FolderCalls {
 public:
  std::uint32_t GetFileAttributesA(const std::string& path) override {
    return ::GetFileAttributesA(path.c_str());
  }

  void CreateDirectoryA(const std::string& path) override {
    ::CreateDirectoryA(path.c_str(), nullptr);
  }

  std::uint32_t CreateDirectoryWithSecurity(const std::string& path,
                                            std::string_view sddl) override {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            std::string(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      return GetLastError();
    const LocalMemory owned(descriptor);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    return ::CreateDirectoryA(path.c_str(), &attributes) ? 0 : GetLastError();
  }

  OpenedEntry OpenEntry(const std::string& path, OpenFor purpose) override {
    const HANDLE handle =
        CreateFileA(path.c_str(), AccessFor(purpose), ShareFor(purpose), nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenedEntry{GetLastError(), 0, 0};
    return Opened(handle);
  }

  OpenedEntry OpenChild(FolderHandle folder, const ListedEntry& entry) override {
    // Relative to the folder's handle: the name is looked up in the folder
    // that was checked, never through a path.
    UNICODE_STRING name;
    name.Buffer = const_cast<PWSTR>(entry.Name.c_str());
    name.Length = static_cast<USHORT>(entry.Name.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, AsHandle(folder), nullptr);
    IO_STATUS_BLOCK status;
    HANDLE handle = nullptr;
    const NTSTATUS result = NtOpenFile(
        &handle, AccessFor(OpenFor::kRemove), &object, &status, ShareFor(OpenFor::kRemove),
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT);
    if (result < 0) return OpenedEntry{RtlNtStatusToDosError(result), 0, 0};
    return Opened(handle);
  }

  FolderListing ListFolder(FolderHandle folder) override {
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

  FolderSecurity ReadSecurity(FolderHandle entry) override {
    FolderSecurity security;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    security.Error = GetSecurityInfo(AsHandle(entry), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &dacl, nullptr, &descriptor);
    if (security.Error != ERROR_SUCCESS) return security;
    const LocalMemory owned(descriptor);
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

  std::uint32_t MarkForDeletion(FolderHandle entry) override {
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

  void CloseEntry(FolderHandle entry) override { CloseHandle(AsHandle(entry)); }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

 private:
  static std::string SidText(PSID sid) {
    char* text = nullptr;
    if (!sid || !ConvertSidToStringSidA(sid, &text)) return std::string();
    const LocalMemory owned(text);
    return text;
  }
};

class RealTempFolderCalls final : public TempFolderCalls {
 public:
  WidePath GetTempPathW() override {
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

  WidePath GetShortPathNameW(const std::wstring& path) override {
    const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return WidePath{GetLastError(), L""};
    std::wstring short_path(size, L'\0');
    const DWORD length = ::GetShortPathNameW(path.c_str(), short_path.data(), size);
    if (length == 0) return WidePath{GetLastError(), L""};
    if (length >= size) return WidePath{ERROR_INSUFFICIENT_BUFFER, L""};
    short_path.resize(length);
    return WidePath{0, std::move(short_path)};
  }

  std::optional<std::string> ToAnsiExactly(const std::wstring& path) override {
    BOOL used_default = FALSE;
    std::string ansi = WideToAnsi(path, &used_default);
    if (used_default) return std::nullopt;
    // Converting back must give the same text: no character may have become
    // another one.
    if (!path.empty()) {
      const int length =
          MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
      std::wstring back(static_cast<std::size_t>(length), L'\0');
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), back.data(),
                          length);
      if (back != path) return std::nullopt;
    }
    return ansi;
  }

  std::string ToAnsiForMessage(const std::wstring& path) override {
    return WideToAnsi(path, nullptr);
  }
};

RealFolderCalls RealCalls;

}  // namespace

FolderCalls& WindowsFolderCalls() {
  return RealCalls;
}

std::string QueryTempFolder() {
  RealTempFolderCalls calls;
  return TempFolderFrom(calls);
}

bool FolderExists(const std::string& path) {
  return FolderExists(path, RealCalls);
}

void MakeFolderPath(const std::string& path) {
  MakeFolderPath(path, RealCalls);
}

HeldEntry EstablishWorkFolder(const std::string& folder) {
  return EstablishWorkFolder(folder, RealCalls);
}
