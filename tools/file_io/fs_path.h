// std::filesystem paths from the tools' UTF-8 paths and back. On Windows the
// library would otherwise read a narrow string in the ANSI code page, which
// turns names outside it into "?"; on Linux both are the same bytes.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path PathFromUtf8(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
