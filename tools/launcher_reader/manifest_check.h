// The launcher's application manifest is the file resources/launcher.manifest,
// which the build embeds into the tools byte for byte: a built launcher's
// manifest is right exactly when it holds the same bytes. What the manifest
// says (administrator rights, common controls 6, the supported systems) is
// checked independently, on the built launcher, by
// tests/windows/check_launcher.py.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// resources/launcher.manifest as the build embedded it.
std::span<const std::uint8_t> LauncherManifest();

// How `manifest` differs from LauncherManifest(): empty when the bytes are
// the same, else one problem that says where they first differ.
std::vector<std::string> CheckManifest(std::string_view manifest);
