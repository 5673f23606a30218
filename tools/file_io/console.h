// Text for the user on standard output or standard error, in UTF-8. On a
// Windows console it goes through the console's wide call, so that file names
// in any language show as they are; anywhere else (a file, a pipe, any
// terminal on Linux) the bytes are written as they are.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string_view>

#if defined(__MINGW32__)
#define VELMORA_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define VELMORA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// printf into `stream` (stdout or stderr).
void PrintText(std::FILE* stream, const char* format, ...) VELMORA_PRINTF_FORMAT(2, 3);
// fputs: `text` as it is.
void PutText(std::string_view text, std::FILE* stream);
