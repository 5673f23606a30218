// The Windows calls behind the temporary folder's path.
#include <windows.h>

#include "launcher/temp_folder.h"
#include "launcher/win32_text.h"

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
