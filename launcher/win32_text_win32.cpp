// Text and paths from the wide calls, for every *_win32.cpp file
// (win32_text.h).
#include <windows.h>

#include "launcher/win32_text.h"

std::string WideToAnsi(std::wstring_view text, BOOL* used_default) {
  // WideCharToMultiByte fails on a length of zero; used_default stays untouched here.
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  // A zero size leads to one retry without the flag. The caller's variable then keeps its earlier
  // value, which is why ToAnsiExactly sets it to FALSE first.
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

WidePath ShortPathOf(const std::wstring& path) {
  // This size includes the terminating null, the later length does not: 11 characters give 12,
  // then 11.
  const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return WidePath{GetLastError(), L""};
  std::wstring short_path(size, L'\0');
  const DWORD length = ::GetShortPathNameW(path.c_str(), short_path.data(), size);
  if (length == 0) return WidePath{GetLastError(), L""};
  // The short path grew between the two calls, so the buffer holds no usable result.
  if (length >= size) return WidePath{ERROR_INSUFFICIENT_BUFFER, L""};
  short_path.resize(length);
  return WidePath{0, std::move(short_path)};
}
