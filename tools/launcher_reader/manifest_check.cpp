/*
 * Compares a manifest with the embedded one byte for byte and turns the first difference into a
 * single message with its offset, line and column and an excerpt of what stands there.
 */
#include "tools/launcher_reader/manifest_check.h"

#include <algorithm>

namespace {

// Up to 40 bytes from `at`, with line breaks and other control bytes shown
// as escapes, for a message.
std::string Excerpt(std::string_view text, std::size_t at) {
  std::string out;
  for (std::size_t i = at; i < text.size() && i < at + 40; ++i) {
    // Unsigned, because a negative char would give a negative index into the hex digits; byte 0xEF
    // comes out as \xef.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7F) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::vector<std::string> CheckManifest(std::string_view manifest) {
  const std::span<const std::uint8_t> bytes = LauncherManifest();
  const std::string_view want(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (manifest == want) return {};
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(manifest.begin(), manifest.end(), want.begin(), want.end()).first - manifest.begin());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(manifest.begin(), manifest.begin() + at, '\n'));
  const std::size_t line_start = manifest.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t column = at - (line_start == std::string_view::npos || at == 0 ? 0 : line_start + 1) + 1;
  std::string where = "manifest: differs from resources/launcher.manifest at byte " + std::to_string(at) +
                      " (line " + std::to_string(line) + ", column " + std::to_string(column) + "): ";
  // Equal texts have returned already, so here the launcher's manifest is the longer one; an empty
  // `manifest` also ends up here.
  if (at == manifest.size())
    return {where + "it ends there, " + std::to_string(want.size() - at) + " bytes early, before \"" +
            Excerpt(want, at) + "\""};
  if (at == want.size())
    return {where + "it goes on with " + std::to_string(manifest.size() - at) + " more bytes, \"" +
            Excerpt(manifest, at) + "\""};
  return {where + "it has \"" + Excerpt(manifest, at) + "\" where the launcher's has \"" + Excerpt(want, at) + "\""};
}
