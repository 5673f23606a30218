// A built launcher read back from its file: the payload rows and the fixed
// resources that hzl list, verify and extract look at.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/payload_manifest.h"
#include "launcher/failure_report.h"
#include "tools/hzl/pe_resources.h"

inline constexpr std::uint16_t kNeutralLanguage = 0;
inline constexpr std::uint16_t kManifestType = 24;
inline constexpr std::uint16_t kManifestId = 1;
inline constexpr std::uint16_t kManifestLanguage = 1031;  // German (Germany)
inline constexpr std::uint16_t kStringTableType = 6;
// The failure report's two texts (kReportFormat, kReportTitle) and their
// string table entries come from the launcher's own header.

struct LauncherImage {
  std::string Path;
  std::vector<std::uint8_t> Bytes;
  std::vector<ResourceEntry> Resources;
  // Per row of the payload table, its "FILE" resource, or nullptr.
  std::array<const ResourceEntry*, kPayloadRowCount> Rows{};
};

// Reads the file and its resources. Throws std::runtime_error
// ("FILE: cause") for an unreadable file or one that is no Windows executable.
LauncherImage ReadLauncher(const std::string& path);

// The declared size of a container, or nothing when the bytes do not start
// with a whole container header.
std::optional<std::int32_t> DeclaredSize(std::span<const std::uint8_t> data);

// Reads string `id` from the string table blocks of `resources` in the given
// language; nothing if the block or the string is missing. The text comes back
// as UTF-8.
std::optional<std::string> ReadTableString(const std::vector<ResourceEntry>& resources, std::uint16_t id,
                                           std::uint16_t language);

// Everything about the launcher that is not as it must be: the manifest, the
// string table and the 24 payload resources. With `decode`, every container
// row is decoded in memory; `on_decode` is told before each one.
std::vector<std::string> CheckLauncher(const LauncherImage& image, bool decode,
                                       const std::function<void(std::size_t row)>& on_decode = {});
