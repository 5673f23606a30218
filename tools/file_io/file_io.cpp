// What the file rules need of no platform: whole files read and written
// through InputFile and OutputFile, which file_io_posix.cpp and
// file_io_win32.cpp implement.
#include "tools/file_io/file_io.h"

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  InputFile in(path);
  return ReadAll(in);
}

std::vector<std::uint8_t> ReadAll(InputFile& in) {
  std::vector<std::uint8_t> data;
  if (in.IsRegular() && in.Size() > 0) data.reserve(static_cast<std::size_t>(in.Size()));
  std::uint8_t chunk[1 << 16];
  while (const std::size_t got = in.Read(chunk, sizeof chunk)) data.insert(data.end(), chunk, chunk + got);
  return data;
}

void WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data) {
  OutputFile out(path);
  out.Write(data.data(), data.size());
  out.Commit();
}
