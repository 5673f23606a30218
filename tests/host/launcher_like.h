// The resources of a launcher as the build makes it, in small: the manifest,
// the failure report's two strings and 24 payload rows whose container rows
// are packed with the project's encoder. Tests change one piece at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/host/pe_image_builder.h"

namespace payload_test {

// The launcher's manifest as the build links it: resources/launcher.manifest,
// read from the source tree (not the copy embedded into the tools).
std::string GoodManifest();

// The plain content of row `row` (0-based) in the launcher-like payload.
std::vector<std::uint8_t> LauncherLikeContent(std::size_t row);

// Writes the 24 rows' files into `folder`/src (`content` gives each row's
// bytes) and a payload description of them, `folder`/payload.txt, whose path
// it returns.
std::string WriteLauncherLikeDescription(
    const std::filesystem::path& folder,
    const std::function<std::vector<std::uint8_t>(std::size_t row)>& content = LauncherLikeContent);

// Manifest, string table, the 24 FILE rows (containers packed) and the
// digest table that records them and the decoded row 23.
std::vector<TestResource> LauncherLikeResources();

// Records the FILE rows of `resources` as they now are in its digest table
// (added if missing), as a build that had packed them would have; the entry
// of the decoded "Setup.exe" stays the launcher-like one.
void RecordDigests(std::vector<TestResource>& resources);

// The digest table resource itself.
TestResource& DigestTable(std::vector<TestResource>& resources);

// The same, as an executable image.
std::vector<std::uint8_t> LauncherLikeImage();

}  // namespace payload_test
