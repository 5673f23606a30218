// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "launcher/installer_start.h"

namespace {

HANDLE AsHandle(InstallerCalls::Handle file) {
  return reinterpret_cast<HANDLE>(file);
}

class WindowsInstallerCalls final : public InstallerCalls {
 public:
  Handle OpenHeld(const std::string& path, std::uint32_t& error) override {
    // Read sharing only: nobody gets write or delete access while it is
    // held, and the shell's start, which reads and executes, still works.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      return 0;
    }
    return reinterpret_cast<Handle>(file);
  }
  bool Size(Handle file, std::uint64_t& size, std::uint32_t& error) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(AsHandle(file), &value)) {
      error = GetLastError();
      return false;
    }
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
  }
  std::int32_t Read(Handle file, std::span<std::uint8_t> buffer, std::uint32_t& error) override {
    DWORD got = 0;
    if (!ReadFile(AsHandle(file), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                  nullptr)) {
      error = GetLastError();
      return -1;
    }
    return static_cast<std::int32_t>(got);
  }
  void Close(Handle file) override { CloseHandle(AsHandle(file)); }
  void Delete(const std::string& path) override { DeleteFileA(path.c_str()); }
  std::uintptr_t ShellExecuteA(const std::string& file, const std::string& directory,
                               std::uint32_t& error) override {
    // A failure that leaves no error code of its own is told apart.
    SetLastError(0);
    const HINSTANCE result =
        ::ShellExecuteA(nullptr, "open", file.c_str(), "", directory.c_str(), SW_SHOW);
    error = GetLastError();
    return reinterpret_cast<std::uintptr_t>(result);
  }
};

WindowsInstallerCalls RealCalls;

}  // namespace

HeldInstaller HoldRightInstaller(const std::string& path, std::int32_t decode_result,
                                 const DigestEntry& recorded) {
  return HoldRightInstaller(path, decode_result, recorded, RealCalls);
}

void StartInstaller(const HeldInstaller& installer, const std::string& work_folder) {
  StartInstaller(installer, work_folder, RealCalls);
}
