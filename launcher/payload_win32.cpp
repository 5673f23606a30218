#include <windows.h>

#include "base/exception.h"
#include "base/launcher_contract.h"
#include "base/unique_resource.h"
#include "launcher/application.h"
#include "launcher/payload.h"
#include "launcher/payload_check.h"

namespace {

struct FileHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type handle) noexcept { CloseHandle(handle); }
};
using UniqueFile = UniqueResource<FileHandleTraits>;

}  // namespace

PayloadDigests LoadRecordedDigests() {
  const std::string name(kDigestResourceName);
  const HRSRC found = FindResourceA(HInstance, name.c_str(), MAKEINTRESOURCEA(kDigestResourceType));
  if (!found) throw EResNotFound("Ressource " + name + " nicht gefunden");
  const HGLOBAL loaded = LoadResource(HInstance, found);
  if (!loaded) throw EResNotFound("Ressource " + name + " nicht gefunden");
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
  return RecordedDigests({bytes, SizeofResource(HInstance, found)});
}

bool ExtractPayloadFile(std::string_view type, std::string_view name, const std::string& path,
                        const DigestEntry& recorded) {
  const std::string type_text(type);
  const std::string name_text(name);

  // Lookup ignores letter case: "Test1" finds the stored "TEST1".
  const HRSRC found = FindResourceA(HInstance, name_text.c_str(), type_text.c_str());
  if (!found) throw EResNotFound("Ressource " + name_text + " nicht gefunden");
  const HGLOBAL loaded = LoadResource(HInstance, found);
  if (!loaded) throw EResNotFound("Ressource " + name_text + " nicht gefunden");
  // The bytes stay where the loader mapped them; nothing is copied.
  const void* bytes = LockResource(loaded);
  const DWORD size = SizeofResource(HInstance, found);
  // Only what the build put in is written; a damaged resource leaves the
  // disk as it was.
  CheckStoredFile({static_cast<const std::uint8_t*>(bytes), size}, recorded, name, path);

  const UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw EFCreateError("Kann Datei " + path + " nicht erstellen");

  if (size != 0) {
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes, size, &written, nullptr)) written = 0;
    if (written != size) throw EWriteError("Stream-Write-Fehler ");
  }
  return true;
}
