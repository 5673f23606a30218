// UTF-8 and UTF-16 on Windows: the tools keep text and paths in UTF-8, and
// Windows' wide calls take UTF-16 (wide_win32.cpp; Windows builds only).
#pragma once

#include <string>
#include <string_view>

// False, with `out` unspecified, when `text` is not valid UTF-8.
bool WideFromUtf8(std::string_view text, std::wstring& out);
// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);
