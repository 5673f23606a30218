// The Windows calls behind the temporary folder's path.
#include <windows.h>

#include "launcher/temp_folder.h"
#include "launcher/win32_text.h"

std::string WideToAnsi(std::wstring_view text, BOOL* used_default) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size == 0) {
    flags = 0;
    used_default = nullptr;
    size = WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  }
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, text.data(), length, result.data(), size,
                      flags != 0 ? "?" : nullptr, used_default);
  return result;
}

WidePath WindowsTempFolderCalls::GetTempPathW() {
  std::wstring path(MAX_PATH + 1, L'\0');
  // A second call when the first asks for more room; the path can grow in
  // between, so a third is refused rather than looped.
  for (int i = 0; i < 2; ++i) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return WidePath{GetLastError(), L""};
    if (length < path.size()) {
      path.resize(length);
      return WidePath{0, std::move(path)};
    }
    path.assign(length, L'\0');
  }
  return WidePath{ERROR_INSUFFICIENT_BUFFER, L""};
}

WidePath ShortPathOf(const std::wstring& path) {
  const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return WidePath{GetLastError(), L""};
  std::wstring short_path(size, L'\0');
  const DWORD length = ::GetShortPathNameW(path.c_str(), short_path.data(), size);
  if (length == 0) return WidePath{GetLastError(), L""};
  if (length >= size) return WidePath{ERROR_INSUFFICIENT_BUFFER, L""};
  short_path.resize(length);
  return WidePath{0, std::move(short_path)};
}

WidePath WindowsTempFolderCalls::GetShortPathNameW(const std::wstring& path) {
  return ShortPathOf(path);
}

std::optional<std::string> WindowsTempFolderCalls::ToAnsiExactly(const std::wstring& path) {
  BOOL used_default = FALSE;
  std::string ansi = WideToAnsi(path, &used_default);
  if (used_default) return std::nullopt;
  // Converting back must give the same text: no character may have become
  // another one.
  if (!path.empty()) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring back(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), back.data(), length);
    if (back != path) return std::nullopt;
  }
  return ansi;
}

std::string WindowsTempFolderCalls::ToAnsiForMessage(const std::wstring& path) {
  return WideToAnsi(path, nullptr);
}
