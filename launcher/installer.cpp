#include "launcher/installer.h"

#include <memory>
#include <new>
#include <utility>

#include "base/launcher_contract.h"
#include "base/payload_manifest.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/retry.h"
#include "lzh/decode.h"
#include "lzh/sources.h"
#include "lzh/verdict.h"

namespace {

// After a decode that failed: why it failed comes first, then what that
// means for "Setup.exe" (`consequence`), then who held what, where known.
std::string AfterFailedDecode(const DecodeOutcome& decode, const std::string& consequence,
                              const std::string& held_by = {}) {
  std::string text = decode.Failure;
  text += text.empty() ? "" : "; ";
  text += std::string(kCompressedInstallerName) + (decode.Failure.empty()
                                                       ? " wurde nicht entpackt, und "
                                                       : " wurde daher nicht entpackt, und ");
  return text + consequence + decode.HeldBy + held_by;
}

// Where the decode's blocks go: "Setup.exe", made new in the working folder
// once the header is accepted and declares the size that the build recorded,
// and written through its handle, each block told to `progress` once it is
// written. The decode's block sink hands it whole blocks of
// kInstallerBlockSize bytes but the last, and none past the recorded size.
class InstallerWriter {
 public:
  // Thrown where the decode must not begin: why, for the report.
  struct NotBegun {
    std::string Reason;
    std::string HeldBy;
  };

  InstallerWriter(const HeldFolder& folder, const std::string& path, std::uint64_t recorded,
                  Progress& progress)
      : folder_(folder), path_(path), recorded_(recorded), progress_(progress) {}

  // The size that the header declares must be the one the build recorded
  // for "Setup.exe": the decode is never allowed to write more. Only then is
  // the file made.
  void Begin(std::int32_t declared) {
    const std::uint64_t size = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
    if (size != recorded_) {
      throw NotBegun{std::string(kCompressedInstallerName) + " gibt " + std::to_string(size) +
                         " statt " + std::to_string(recorded_) + " Bytes an",
                     {}};
    }
    created_ = CreateFileIn(folder_, kInstallerName);
    if (created_.Error != 0)
      throw NotBegun{CreateFailure(path_, created_.Error), std::move(created_.HeldBy)};
  }

  void Write(std::span<const std::uint8_t> block) {
    if (block.empty()) return;
    if (const std::uint32_t error = folder_.Entries().WriteFile(created_.File, block))
      throw EWriteError(WriteFailure(path_, error));
    progress_.Advance(block.size());
  }

  // Removes what was written, so that no partial file is left behind under
  // its name.
  void Discard() noexcept {
    if (created_.File) DiscardFile(folder_, created_.File);
  }

 private:
  const HeldFolder& folder_;
  const std::string& path_;
  std::uint64_t recorded_;
  Progress& progress_;
  HeldFile created_;
};
static_assert(kInstallerBlockSize == kOutputBlockSize);

// The size and digest of the open file, read through its handle. The bytes
// are read only when the size is the recorded one: a file of another size is
// wrong whatever it holds.
DigestEntry ReadEntry(EntryCalls& calls, const UniqueEntry& file, const std::string& path,
                      std::uint64_t recorded_size) {
  DigestEntry actual;
  if (const std::uint32_t error = calls.FileSize(file, actual.Size))
    throw EOSError("Kann Datei " + path + " nicht lesen " + SystemErrorText(error));
  if (actual.Size != recorded_size) return actual;

  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kInstallerBlockSize]);
  DigestStream stream;
  std::uint64_t total = 0;
  for (;;) {
    std::uint32_t error = 0;
    const std::int32_t got = calls.ReadFile(file, {buffer.get(), kInstallerBlockSize}, error);
    if (got < 0) throw EOSError("Kann Datei " + path + " nicht lesen " + SystemErrorText(error));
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

DecodeOutcome DecodeInstaller(const HeldFolder& folder, const PayloadDigests& digests,
                              PayloadResources& resources, Progress& progress) {
  const PayloadRow& row = PayloadManifest[kInstallerRow];
  const std::optional<std::span<const std::uint8_t>> container =
      resources.Find(kPayloadResourceType, row.ResourceName);
  if (!container)
    throw EResNotFound("Ressource " + std::string(row.ResourceName) + " nicht gefunden");
  // Checked again: these bytes, not the file written from them, are decoded.
  CheckStoredFile(*container, digests.Row(kInstallerRow), row.ResourceName,
                  folder.FilePath(row.TargetName));

  const std::string path = folder.FilePath(kInstallerName);
  const std::uint64_t recorded = digests.Installer().Size;
  InstallerWriter writer(folder, path, recorded, progress);
  // A stream cut short is decoded on with zero bits to the declared size, as
  // the driver always did: the digest check of "Setup.exe" judges the result.
  try {
    SpanSource source(*container);
    BlockSink sink(writer);
    const DecodeVerdict verdict = DecodeContainer(source, sink, {PastEnd::kZeroBits, recorded});
    if (verdict.Kind == VerdictKind::kHeaderRefused)
      return {false, HeaderRefusalMessage(verdict.Header, std::string(kCompressedInstallerName)), {}};
    if (verdict.Kind == VerdictKind::kPastLimit) {
      writer.Discard();
      return {false,
              std::string(kCompressedInstallerName) + " ergibt mehr als " + std::to_string(recorded) +
                  " Bytes",
              {}};
    }
  } catch (InstallerWriter::NotBegun& refused) {
    return {false, std::move(refused.Reason), std::move(refused.HeldBy)};
  } catch (const Exception& e) {
    writer.Discard();
    return {false, e.Message(), {}};
  } catch (const std::bad_alloc&) {
    writer.Discard();
    return {false, kOutOfMemoryMessage, {}};
  }
  return {true, {}, {}};
}

HeldInstaller HoldRightInstaller(const HeldFolder& folder, const DecodeOutcome& decode,
                                 const DigestEntry& recorded) {
  const std::string path = folder.FilePath(kInstallerName);
  HeldFile held = HoldFileIn(folder, kInstallerName);
  if (held.Error != 0) {
    if (decode.Decoded)
      throw EFOpenError("Kann Datei " + path +
                        " nicht \xF6"
                        "ffnen " +
                        SystemErrorText(held.Error) + held.HeldBy);
    throw EFOpenError(AfterFailedDecode(decode,
                                        "Datei " + path +
                                            " kann nicht ge\xF6"
                                            "ffnet werden " +
                                            SystemErrorText(held.Error),
                                        held.HeldBy));
  }

  const std::string mismatch =
      DigestMismatch(ReadEntry(folder.Entries(), held.File, path, recorded.Size), recorded);
  if (mismatch.empty()) return HeldInstaller{std::move(held.File), path};
  if (decode.Decoded) {
    // The decode wrote something else than the build made: it goes.
    held.File.Reset();
    RemoveFileIn(folder, kInstallerName);
    throw EDigestError("Datei " + path +
                       " ist besch\xE4"
                       "digt (" +
                       mismatch + ") und wurde entfernt");
  }
  throw EDigestError(AfterFailedDecode(
      decode, "Datei " + path + " stammt nicht aus diesem Setup (" + mismatch + ")"));
}

StartPlace PlaceOfStart(const HeldFolder& folder, InstallerCalls& calls) {
  const std::wstring name = WideName(kInstallerName);
  const std::wstring installer = PlainPath(Joined(folder.FinalPath(), name));
  if (installer.size() < kMaxPath) return StartPlace{PlainPath(folder.FinalPath()), installer};
  // Where the file system keeps short names, the folder's may make it fit.
  const WidePath short_form = calls.GetShortPathNameW(folder.FinalPath());
  if (short_form.Error == 0) {
    StartPlace shorter{PlainPath(short_form.Path), PlainPath(Joined(short_form.Path, name))};
    if (shorter.Installer.size() < kMaxPath) return shorter;
  }
  throw EOSError("Der Pfad " + folder.FilePath(kInstallerName) + " ist zu lang, um " +
                 std::string(kInstallerName) + " von dort zu starten (" +
                 std::to_string(installer.size()) +
                 " Zeichen, h\xF6"
                 "chstens " +
                 std::to_string(kMaxPath - 1) + " sind m\xF6glich).");
}

void StartInstaller(const HeldFolder& folder, const StartPlace& place,
                    const HeldInstaller& installer, InstallerCalls& calls) {
  const auto refuse = [&](std::uint32_t error) {
    throw EOSError("Kann Datei " + installer.Path + " nicht starten " + SystemErrorText(error));
  };
  const std::wstring command_line = L"\"" + place.Installer + L"\"";

  StartedProcess started;
  const std::uint32_t error = Retrying(
      [&] {
        started = calls.StartSuspended(place.Installer, command_line, place.Folder);
        return started.Error;
      },
      folder.Waits());
  if (error != 0) {
    throw EOSError("Kann Datei " + installer.Path + " nicht starten " + SystemErrorText(error) +
                   HolderLine(folder.Entries(),
                              Joined(folder.FinalPath(), WideName(kInstallerName)), installer.Path,
                              error));
  }
  const UniqueProcess& process = started.Process;

  // Nothing of it has run yet: what is not the held file never runs.
  bool same = false;
  if (const std::uint32_t image_error = calls.ImageIsFile(process, installer.File, same)) {
    calls.Terminate(process);
    refuse(image_error);
  }
  if (!same) {
    calls.Terminate(process);
    throw EOSError("Kann Datei " + installer.Path +
                   " nicht starten: das gestartete Programm ist eine andere Datei.");
  }
  if (const std::uint32_t resume_error = calls.Resume(process)) {
    calls.Terminate(process);
    refuse(resume_error);
  }
}
