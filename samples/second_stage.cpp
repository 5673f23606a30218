// The sample second-stage installer: the program that the sample payload
// carries as "Setup.ex_". The launcher decodes it and starts it in the
// working folder; it proves where it ran by writing a receipt there (the
// folder, the program's own path, and every file it found with its size) and
// ends. It shows nothing and asks nothing.
//
// The receipt is written under a temporary name and renamed at the end, so
// that whoever waits for "receipt.txt" never reads half of it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char kReceipt[] = "receipt.txt";
constexpr char kReceiptTemp[] = "receipt.tmp";

struct Found {
  std::string Name;
  unsigned long long Size;
};

std::string CurrentFolder() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string("(unknown)");
}

std::string OwnPath() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string("(unknown)");
}

std::vector<Found> FilesHere() {
  std::vector<Found> files;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA("*", &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = data.cFileName;
    if (name == kReceipt || name == kReceiptTemp) continue;
    files.push_back({name, (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.Name < b.Name; });
  return files;
}

bool WriteAll(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::vector<Found> files = FilesHere();
  std::string text = "Velmora sample second stage: receipt\r\n";
  text += "folder: " + CurrentFolder() + "\r\n";
  text += "program: " + OwnPath() + "\r\n";
  unsigned long long total = 0;
  for (const Found& f : files) total += f.Size;
  char line[MAX_PATH + 64];
  std::snprintf(line, sizeof line, "files: %u, %llu bytes\r\n", static_cast<unsigned>(files.size()), total);
  text += line;
  for (const Found& f : files) {
    std::snprintf(line, sizeof line, "%12llu  %s\r\n", f.Size, f.Name.c_str());
    text += line;
  }
  text += "end of receipt\r\n";

  HANDLE file = CreateFileA(kReceiptTemp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const bool ok = WriteAll(file, text);
  CloseHandle(file);
  if (!ok || !MoveFileExA(kReceiptTemp, kReceipt, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(kReceiptTemp);
    return 1;
  }
  return 0;
}
