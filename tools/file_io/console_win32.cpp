#include <io.h>
#include <windows.h>

#include <string>

#include "tools/file_io/console.h"
#include "tools/file_io/wide.h"

namespace {

// The console behind `stream`, or null when it goes to a file or a pipe.
HANDLE ConsoleOf(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

}  // namespace

void PutText(std::string_view text, std::FILE* stream) {
  HANDLE console = ConsoleOf(stream);
  if (console == nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // What the C library holds for the stream goes first, so the order stays.
  std::fflush(stream);
  std::wstring wide;
  if (!WideFromUtf8(text, wide)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  const wchar_t* p = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    // The console takes a limited amount at once.
    const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteConsoleW(console, p, chunk, &put, nullptr) || put == 0) return;
    p += put;
    left -= put;
  }
}

void PrintText(std::FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
    PutText(text, stream);
  }
  va_end(again);
}
