// Fuzz target: the resource reader and the launcher checks that hzl list,
// verify and extract run on files that may be damaged or foreign. Any input
// must end in a result or a PeFormatError, never in a read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tools/launcher_reader/launcher_image.h"
#include "tools/launcher_reader/manifest_check.h"
#include "tools/launcher_reader/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small inputs double as manifests to compare.
  if (size < 4096) CheckManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  LauncherImage image;
  image.Bytes.assign(data, data + size);
  try {
    image.Resources = ReadResources(image.Bytes);
  } catch (const PeFormatError&) {
    return 0;
  }
  std::uint32_t sum = 0;
  for (const ResourceEntry& e : image.Resources)
    if (!e.Data.empty()) sum += e.Data.front() + e.Data.back();
  for (std::size_t row = 0; row < kPayloadRowCount; ++row)
    image.Rows[row] = FindResource(image.Resources, ResourceId::FromName("FILE"),
                                   ResourceId::FromName("TEST" + std::to_string(row + 1)));
  // Decoding is the decoder's own fuzz target's business; here the headers.
  CheckLauncher(image, false);
  return static_cast<int>(sum & 0);
}
