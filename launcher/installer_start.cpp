#include "launcher/installer_start.h"

#include <memory>
#include <utility>

#include "base/launcher_contract.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/payload_check.h"

namespace {

// The shell's results of 32 or less are failures.
constexpr std::uintptr_t kLastShellFailure = 32;

std::string SystemError(std::uint32_t error) {
  return "(Systemfehler " + std::to_string(error) + ")";
}

std::string NotDecoded() {
  return "; " + std::string(kCompressedInstallerName) + " wurde nicht entpackt";
}

// The size and digest of the open file, read through its handle. The bytes
// are read only when the size is the recorded one: a file of another size is
// wrong whatever it holds.
DigestEntry ReadEntry(InstallerCalls& calls, InstallerCalls::Handle file, const std::string& path,
                      std::uint64_t recorded_size) {
  std::uint32_t error = 0;
  DigestEntry actual;
  if (!calls.Size(file, actual.Size, error))
    throw EOSError("Kann Datei " + path + " nicht lesen " + SystemError(error));
  if (actual.Size != recorded_size) return actual;

  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kInstallerReadSize]);
  DigestStream stream;
  std::uint64_t total = 0;
  for (;;) {
    const std::int32_t got = calls.Read(file, {buffer.get(), kInstallerReadSize}, error);
    if (got < 0) throw EOSError("Kann Datei " + path + " nicht lesen " + SystemError(error));
    if (got == 0) break;
    stream.Add({buffer.get(), static_cast<std::size_t>(got)});
    total += static_cast<std::uint64_t>(got);
  }
  // What was read counts, should the file have ended early.
  actual.Size = total;
  actual.Digest = stream.Finish();
  return actual;
}

}  // namespace

HeldInstaller::HeldInstaller(InstallerCalls& calls, InstallerCalls::Handle file,
                             std::string path) noexcept
    : calls_(&calls), file_(file), path_(std::move(path)) {}

HeldInstaller::HeldInstaller(HeldInstaller&& other) noexcept
    : calls_(other.calls_), file_(std::exchange(other.file_, 0)), path_(std::move(other.path_)) {}

HeldInstaller::~HeldInstaller() {
  Close();
}

void HeldInstaller::Close() noexcept {
  if (file_ != 0) calls_->Close(std::exchange(file_, 0));
}

HeldInstaller HoldRightInstaller(const std::string& path, std::int32_t decode_result,
                                 const DigestEntry& recorded, InstallerCalls& calls) {
  const bool decoded = decode_result == 1;
  std::uint32_t error = 0;
  const InstallerCalls::Handle file = calls.OpenHeld(path, error);
  if (file == 0)
    throw EFOpenError("Kann Datei " + path +
                      " nicht \xF6"
                      "ffnen " +
                      SystemError(error) + (decoded ? "" : NotDecoded()));
  // Held from here on; released on every way out.
  HeldInstaller held(calls, file, path);

  const std::string mismatch =
      DigestMismatch(ReadEntry(calls, file, path, recorded.Size), recorded);
  if (mismatch.empty()) return held;
  if (decoded) {
    // The decode wrote something else than the build made: it goes.
    held.Close();
    calls.Delete(path);
    throw EDigestError("Datei " + path +
                       " ist besch\xE4"
                       "digt (" +
                       mismatch + ") und wurde entfernt");
  }
  throw EDigestError("Datei " + path + " stammt nicht aus diesem Setup (" + mismatch + ")" +
                     NotDecoded());
}

void StartInstaller(const HeldInstaller& installer, const std::string& work_folder,
                    InstallerCalls& calls) {
  std::uint32_t error = 0;
  const std::uintptr_t result = calls.ShellExecuteA(installer.Path(), work_folder, error);
  if (result > kLastShellFailure) return;
  // The shell's own code where it left no system error.
  throw EOSError("Kann Datei " + installer.Path() + " nicht starten " +
                 SystemError(error != 0 ? error : static_cast<std::uint32_t>(result)));
}
