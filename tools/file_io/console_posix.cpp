#include "tools/file_io/console.h"

void PrintText(std::FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
}

void PutText(std::string_view text, std::FILE* stream) { std::fwrite(text.data(), 1, text.size(), stream); }
