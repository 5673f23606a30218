#include "launcher/installer.h"

#include <memory>
#include <new>
#include <utility>

#include "base/launcher_contract.h"
#include "base/payload_manifest.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/retry.h"
#include "lzh/decoder.h"
#include "lzh/format.h"
#include "lzh/memory_decode.h"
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

// The decode's sink: "Setup.exe" written through its handle in whole blocks,
// never past the size that the build recorded. A full buffer is written only
// when the next byte arrives for it, so that every write while decoding is
// kInstallerBlockSize bytes; Flush writes the rest.
class InstallerSink {
 public:
  InstallerSink(const HeldFolder& folder, const UniqueEntry& file, const std::string& path,
                std::uint64_t limit, Progress& progress)
      : calls_(folder.Entries()),
        file_(file),
        path_(path),
        limit_(limit),
        progress_(progress),
        buffer_(new std::uint8_t[kInstallerBlockSize]) {}

  void WriteByte(std::uint8_t byte) {
    if (pos_ == kInstallerBlockSize) [[unlikely]]
      WriteBuffered();
    buffer_[pos_++] = byte;
  }
  LentOutput Lend() noexcept { return {buffer_.get() + pos_, kInstallerBlockSize - pos_}; }
  void Filled(std::size_t n) noexcept { pos_ += n; }
  void Flush() { WriteBuffered(); }

 private:
  void WriteBuffered() {
    if (written_ + pos_ > limit_)
      throw EDigestError(std::string(kCompressedInstallerName) + " ergibt mehr als " +
                         std::to_string(limit_) + " Bytes");
    if (pos_ == 0) return;
    if (const std::uint32_t error = calls_.WriteFile(file_, {buffer_.get(), pos_}))
      throw EWriteError(WriteFailure(path_, error));
    written_ += pos_;
    progress_.Advance(pos_);
    pos_ = 0;
  }

  EntryCalls& calls_;
  const UniqueEntry& file_;
  const std::string& path_;
  std::uint64_t limit_;
  Progress& progress_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t pos_ = 0;
  std::uint64_t written_ = 0;
};
static_assert(LendingSink<InstallerSink>);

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
  const ContainerHeader header = ParseContainerHeader(*container);
  if (!header.Complete())
    return {false, HeaderRefusalMessage(header.Status, std::string(kCompressedInstallerName)), {}};
  // The size that the header declares must be the one the build recorded
  // for "Setup.exe": the decode is never allowed to write more.
  const std::uint64_t declared =
      header.DecodedSize > 0 ? static_cast<std::uint64_t>(header.DecodedSize) : 0;
  if (declared != recorded) {
    return {false,
            std::string(kCompressedInstallerName) + " gibt " + std::to_string(declared) +
                " statt " + std::to_string(recorded) + " Bytes an",
            {}};
  }

  HeldFile created = CreateFileIn(folder, kInstallerName);
  if (created.Error != 0) return {false, CreateFailure(path, created.Error), created.HeldBy};
  // From here on a failure removes the output, so that no partial file is
  // left behind under its name.
  try {
    InstallerSink sink(folder, created.File, path, recorded, progress);
    SpanSource source(container->subspan(kContainerHeaderSize));
    LzhDecoder decoder;
    decoder.Decode(header.DecodedSize, source, sink);
    sink.Flush();
  } catch (const Exception& e) {
    DiscardFile(folder, created.File);
    return {false, e.Message(), {}};
  } catch (const std::bad_alloc&) {
    DiscardFile(folder, created.File);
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
