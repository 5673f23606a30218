// The own executable's resources, where the loader mapped them.
#include <windows.h>

#include "base/launcher_contract.h"
#include "launcher/application_win32.h"
#include "launcher/payload.h"

namespace {

// A failed lookup can be passed straight in: a null handle gives nothing, as does a failed load.
// The span points into the module's own image, so it stays valid while the executable is loaded
// and needs no release.
std::optional<std::span<const std::uint8_t>> Loaded(HRSRC found) {
  if (!found) return std::nullopt;
  const HGLOBAL loaded = LoadResource(HInstance, found);
  if (!loaded) return std::nullopt;
  // The bytes stay where the loader mapped them; nothing is copied.
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(LockResource(loaded)),
                                       SizeofResource(HInstance, found));
}

}  // namespace

std::optional<std::span<const std::uint8_t>> WindowsPayloadResources::Find(std::string_view type,
                                                                           std::string_view name) {
  // The views need not end in a null, which FindResourceA requires; the temporary strings last
  // until the call returns.
  return Loaded(FindResourceA(HInstance, std::string(name).c_str(), std::string(type).c_str()));
}

std::optional<std::span<const std::uint8_t>> WindowsPayloadResources::DigestTable() {
  // The type here is a number, not a name, so it goes in as an integer resource.
  return Loaded(FindResourceA(HInstance, std::string(kDigestResourceName).c_str(),
                              MAKEINTRESOURCEA(kDigestResourceType)));
}
