// Text and paths from the wide calls: Windows only, for the *_win32.cpp files
// (defined in win32_text_win32.cpp).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "launcher/system_errors.h"

// WideCharToMultiByte into the ANSI code page, without best-fit characters:
// what the code page lacks becomes "?" and, where `used_default` is given,
// sets it. Where that page is UTF-8, Windows takes neither the best-fit flag
// nor a default character; every character has its own form there anyway.
std::string WideToAnsi(std::wstring_view text, BOOL* used_default);

// GetShortPathNameW with the room it asks for: the path in short names, or
// the error.
WidePath ShortPathOf(const std::wstring& path);
