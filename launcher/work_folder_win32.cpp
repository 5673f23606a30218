#include <windows.h>

#include "launcher/work_folder.h"

namespace {

class WindowsFolderCalls final : public FolderCalls {
 public:
  std::uint32_t GetFileAttributesA(const std::string& path) override {
    return ::GetFileAttributesA(path.c_str());
  }
  void CreateDirectoryA(const std::string& path) override {
    ::CreateDirectoryA(path.c_str(), nullptr);
  }
};

WindowsFolderCalls RealCalls;

}  // namespace

std::string QueryTempFolder() {
  // One byte more than Windows is told about, so that whatever it leaves,
  // the buffer ends in a zero byte.
  char buffer[kTempPathBufferSize + 1] = {};
  const DWORD result = GetTempPathA(kTempPathBufferSize, buffer);
  const DWORD error = GetLastError();
  return TempFolderFromGetTempPath(result, error, buffer);
}

bool FolderExists(const std::string& path) {
  return FolderExists(path, RealCalls);
}

void MakeFolderPath(const std::string& path) {
  MakeFolderPath(path, RealCalls);
}
