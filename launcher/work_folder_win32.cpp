// The working folder's own Windows calls: the walk that creates the missing
// levels of the temporary folder's path, the listing of a folder that is
// emptied, and the security read back to see whether it is protected.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "launcher/win32_handles.h"
#include "launcher/win32_text.h"
#include "launcher/work_folder.h"

namespace {

// Gives the SID in its "S-1-..." form, or an empty string when there is no SID or it can't be
// converted.
std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!sid || !ConvertSidToStringSidA(sid, &text)) return std::string();
  // The system allocated the text; the returned string is copied from it before this frees it.
  const win32::UniqueLocal owned(text);
  return text;
}

}  // namespace

std::uint32_t WindowsWorkFolderCalls::GetFileAttributesA(const std::string& path) {
  return ::GetFileAttributesA(path.c_str());
}

void WindowsWorkFolderCalls::CreateDirectoryA(const std::string& path) {
  ::CreateDirectoryA(path.c_str(), nullptr);
}

// Gathers entries until a call fails, since failure is also how the end is told. Entries read
// before a real error stay in the listing beside it.
FolderListing WindowsWorkFolderCalls::ListFolder(const UniqueEntry& folder) {
  FolderListing listing;
  std::vector<char> buffer(64 * 1024);
  // The first call starts from the top even if this handle was listed before; repeating that class
  // would give the first entries forever.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder.Get(), kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
    kind = FileIdBothDirectoryInfo;
    for (std::size_t offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      // The name has no terminator and its length is in bytes: 10 bytes make 5 characters.
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        std::string shown = WideToAnsi(name, nullptr);
        listing.Entries.push_back(
            ListedEntry{std::move(name), std::move(shown), info->FileAttributes});
      }
      // Offsets count from the current entry, and 0 marks the last one in this buffer, not in the
      // folder.
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) listing.Error = error;
  return listing;
}

FolderSecurity WindowsWorkFolderCalls::ReadSecurity(const UniqueEntry& entry) {
  FolderSecurity security;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  security.Error = GetSecurityInfo(entry.Get(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &descriptor);
  if (security.Error != ERROR_SUCCESS) return security;
  // The owner and the DACL point into this descriptor, so it must outlive the loop below.
  const win32::UniqueLocal owned(descriptor);
  security.Owner = SidText(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision))
    security.DaclProtected = (control & SE_DACL_PROTECTED) != 0;
  // A null DACL grants everyone full access, an empty one grants nobody any; both leave the list
  // empty, and this flag tells them apart.
  security.HasDacl = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Entries of other types are kept too, with mask 0 and no SID.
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
