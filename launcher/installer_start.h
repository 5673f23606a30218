// Steps 7 and 8 of the launch sequence: only the right "Setup.exe" is started.
//
// After the decode, whether it succeeded or failed (an older "Setup.exe"
// that can't be replaced, for example because a running second stage of the
// same release holds it), "Setup.exe" is opened with read access and read
// sharing only, so that nobody can open it for writing or deleting, nor
// rename it, while it is held. Its bytes are read through that handle and
// checked against the size and digest that the build recorded, and it stays
// held until the shell call that starts it has returned; from then on the
// started process's image keeps it from being changed. A damaged decode
// result is removed; anything but the right bytes ends in the failure report
// and nothing is started.
//
// Portable: the Windows calls go through InstallerCalls, so that host tests
// can record them; installer_start_win32.cpp gives the real calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/payload_digests.h"

class InstallerCalls {
 public:
  using Handle = std::intptr_t;  // 0: not open

  // CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
  // FILE_ATTRIBUTE_NORMAL, nullptr). 0 and the error code on failure.
  virtual Handle OpenHeld(const std::string& path, std::uint32_t& error) = 0;
  // GetFileSizeEx. False and the error code on failure.
  virtual bool Size(Handle file, std::uint64_t& size, std::uint32_t& error) = 0;
  // ReadFile: the bytes read, 0 at the end of the file, or -1 and the error
  // code on failure.
  virtual std::int32_t Read(Handle file, std::span<std::uint8_t> buffer, std::uint32_t& error) = 0;
  virtual void Close(Handle file) = 0;
  // DeleteFileA; the result is not looked at.
  virtual void Delete(const std::string& path) = 0;
  // ShellExecuteA(nullptr, "open", file, "", directory, SW_SHOW): its result,
  // and GetLastError() right after it.
  virtual std::uintptr_t ShellExecuteA(const std::string& file, const std::string& directory,
                                       std::uint32_t& error) = 0;

 protected:
  ~InstallerCalls() = default;
};

// "Setup.exe" as step 7 leaves it: open, checked, and held until this object
// goes, which is after the shell call of step 8.
class HeldInstaller {
 public:
  HeldInstaller(const HeldInstaller&) = delete;
  HeldInstaller& operator=(const HeldInstaller&) = delete;
  HeldInstaller(HeldInstaller&& other) noexcept;
  HeldInstaller& operator=(HeldInstaller&&) = delete;
  ~HeldInstaller();

  const std::string& Path() const noexcept { return path_; }

 private:
  friend HeldInstaller HoldRightInstaller(const std::string&, std::int32_t, const DigestEntry&,
                                          InstallerCalls&);
  HeldInstaller(InstallerCalls& calls, InstallerCalls::Handle file, std::string path) noexcept;
  void Close() noexcept;

  InstallerCalls* calls_;
  InstallerCalls::Handle file_;
  std::string path_;
};

// Room for one read of the check.
inline constexpr std::uint32_t kInstallerReadSize = 256 * 1024;

// Step 7: opens `path` ("Setup.exe" in the working folder) as described
// above and checks it against `recorded`; `decode_result` is what step 6's
// DecompressFile returned (1 decoded, -1 failed). Raises:
//   EFOpenError   "Kann Datei <path> nicht öffnen (Systemfehler N)", with
//                 "; Setup.ex_ wurde nicht entpackt" after a failed decode
//   EOSError      "Kann Datei <path> nicht lesen (Systemfehler N)"
//   EDigestError  "Datei <path> ist beschädigt (<reason>) und wurde entfernt"
//                 for a decode result, which is removed; "Datei <path>
//                 stammt nicht aus diesem Setup (<reason>); Setup.ex_ wurde
//                 nicht entpackt" for one that the decode could not replace
HeldInstaller HoldRightInstaller(const std::string& path, std::int32_t decode_result,
                                 const DigestEntry& recorded, InstallerCalls& calls);

// Step 8: starts the held installer through the shell in `work_folder`,
// without waiting for it. A result of 32 or less raises EOSError "Kann Datei
// <path> nicht starten (Systemfehler N)".
void StartInstaller(const HeldInstaller& installer, const std::string& work_folder,
                    InstallerCalls& calls);

// Windows only (installer_start_win32.cpp): the same on the real calls.
HeldInstaller HoldRightInstaller(const std::string& path, std::int32_t decode_result,
                                 const DigestEntry& recorded);
void StartInstaller(const HeldInstaller& installer, const std::string& work_folder);
