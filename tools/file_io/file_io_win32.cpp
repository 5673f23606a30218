// The Windows side of the tools' file rules (file_io.h). Paths arrive as
// UTF-8 and go to the wide calls; every message names the file as given.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "tools/file_io/file_io.h"
#include "tools/file_io/wide.h"

namespace {

// The C library's text for the Windows errors that have an errno twin, so
// that the common messages read as on Linux ("No such file or directory");
// the system's own text for the rest.
std::string ErrorText(DWORD error) {
  int e = 0;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: e = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: e = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: e = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: e = ENOSPC; break;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: e = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: e = ENOTDIR; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: e = ENOMEM; break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: e = EPIPE; break;
    case ERROR_INVALID_NAME: e = EINVAL; break;
    default: break;
  }
  if (e != 0) return std::strerror(e);
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = length != 0 ? Utf8FromWide(std::wstring_view(text, length)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "error " + std::to_string(error) : out;
}

std::runtime_error SystemError(const std::string& what, DWORD error) {
  return std::runtime_error(what + ": " + ErrorText(error));
}

std::runtime_error ErrnoError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// The wide form of a path; a path that is not UTF-8 names no file.
std::wstring Wide(const std::string& path) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) throw ErrnoError(path, EINVAL);
  return wide;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) return path.substr(0, slash + 1);
  // "C:name" lies in the current folder of drive C.
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return {};
}

HANDLE OpenForLooking(const std::wstring& path) {
  // No access asked for: the type and identity of a file are read without
  // disturbing anyone who has it open; folders open only with backup
  // semantics.
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The file that `path` stands for once links are followed: a symbolic link
// is replaced through to its target, as on Linux. A name that does not exist
// or is no link stays as it is.
std::string FollowLinks(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  HANDLE h = OpenForLooking(wide);
  if (h == INVALID_HANDLE_VALUE) return path;  // a dangling link: written over like a new name
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
  if (length >= final_path.size()) {
    final_path.resize(length + 1);
    length = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
  }
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (length == 0 || length >= final_path.size()) throw SystemError(path, error);
  final_path.resize(length);
  return Utf8FromWide(final_path);
}

void WriteAll(HANDLE h, const void* data, std::size_t size, const std::string& name) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(h, p, chunk, &put, nullptr)) throw SystemError(name, GetLastError());
    p += put;
    size -= put;
  }
}

// Temporary files that Ctrl+C, Ctrl+Break or a closed console must not leave
// behind. The handler runs on a thread of its own while the main thread may
// be anywhere, so the paths live in fixed slots.
constexpr int kSignalSlots = 64;
struct SignalSlot {
  std::atomic<int> State{0};  // 0 free, 1 being filled, 2 holds a path
  wchar_t Path[32768];
};
SignalSlot g_slots[kSignalSlots];

BOOL WINAPI RemoveTemps(DWORD) {
  // The temporary file is open with delete sharing, so it goes as soon as
  // the process ends and its handle closes.
  for (SignalSlot& slot : g_slots)
    if (slot.State.load() == 2) DeleteFileW(slot.Path);
  return FALSE;  // then Windows ends the process as usual
}

int RegisterTemp(const std::wstring& path) {
  if (path.size() >= sizeof g_slots[0].Path / sizeof(wchar_t)) return -1;
  static const bool installed = SetConsoleCtrlHandler(RemoveTemps, TRUE) != 0;
  (void)installed;
  for (int i = 0; i < kSignalSlots; ++i) {
    int expected = 0;
    if (g_slots[i].State.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_slots[i].Path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
      g_slots[i].State.store(2);
      return i;
    }
  }
  return -1;  // more temporary files at once than slots: those are not cleaned on Ctrl+C
}

void UnregisterTemp(int slot) {
  if (slot >= 0) g_slots[slot].State.store(0);
}

// A name no other run picks: a random suffix, tried until one is free. One
// generator per thread: build-payload writes its rows from several threads.
std::string RandomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}() ^ static_cast<std::uint64_t>(GetTickCount64()) ^
                                         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                                         (static_cast<std::uint64_t>(GetCurrentThreadId()) << 16)};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out(6, '0');
  for (char& c : out) c = kDigits[generator() % 36];
  return out;
}

// Creates a new file named `prefix` + six random characters; returns its
// handle and sets `path`. Delete sharing lets the Ctrl+C handler remove it
// while it is open.
HANDLE CreateTemp(const std::string& prefix, std::string& path, DWORD flags) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = prefix + RandomSuffix();
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      path.clear();
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
  }
  path.clear();
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

HANDLE StandardHandle(bool output) { return GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE); }

// The identity of the file behind `h`: volume serial number and file index.
// False for what has none (pipes, consoles).
bool IdentityOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(h, &info) != 0;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    handle_ = StandardHandle(false);
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) throw ErrnoError(name_, EBADF);
  } else {
    const std::wstring wide = Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      throw ErrnoError(name_, EISDIR);
    handle_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw SystemError(path, GetLastError());
    owned_ = true;
  }
  regular_ = GetFileType(handle_) == FILE_TYPE_DISK;
  if (regular_) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) {
      const DWORD error = GetLastError();
      if (owned_) CloseHandle(handle_);
      throw SystemError(name_, error);
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
  }
}

InputFile::~InputFile() {
  if (owned_) CloseHandle(handle_);
}

std::size_t InputFile::Read(void* buffer, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(handle_, p + done, chunk, &got, nullptr)) {
      const DWORD error = GetLastError();
      // A pipe whose writer has gone is the end of the input.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      throw SystemError(name_, error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

FileKind KindOf(const std::string& path, std::string* cause) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) {
    if (cause != nullptr) *cause = std::strerror(EINVAL);
    return FileKind::kMissing;
  }
  HANDLE h = OpenForLooking(wide);
  if (h == INVALID_HANDLE_VALUE) {
    if (cause != nullptr) *cause = ErrorText(GetLastError());
    return FileKind::kMissing;
  }
  FileKind kind = FileKind::kOther;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info))
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kFolder : FileKind::kRegular;
  CloseHandle(h);
  return kind;
}

bool PathExists(const std::string& path) {
  std::wstring wide;
  return WideFromUtf8(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

OutputFile::OutputFile(const std::string& path, bool spool_standard_output)
    : name_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    if (!spool_standard_output) {
      handle_ = StandardHandle(true);
      if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) throw ErrnoError(name_, EBADF);
      return;
    }
    // A file in the temporary folder holds the output until Commit; the
    // system removes it when it is closed.
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) throw SystemError("temporary folder", GetLastError());
    const std::string dir = Utf8FromWide(std::wstring_view(folder, length));
    std::string spool;
    handle_ = CreateTemp(dir + "hzl-", spool, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (handle_ == INVALID_HANDLE_VALUE) throw SystemError(dir, GetLastError());
    owned_ = spooled_ = true;
    return;
  }
  target_ = FollowLinks(path);
  const std::wstring wide = Wide(target_);
  HANDLE existing = OpenForLooking(wide);
  if (existing != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(existing);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &info) &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(existing);
    if (folder) throw ErrnoError(path, EISDIR);
    if (type != FILE_TYPE_DISK) {
      // NUL, CON, a named pipe: written in place, never replaced.
      handle_ = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE) throw SystemError(path, GetLastError());
      owned_ = true;
      return;
    }
  }
  const std::string folder = FolderOf(target_);
  handle_ = CreateTemp(folder + "." + target_.substr(folder.size()) + ".hzl-", temp_, 0);
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    throw SystemError(folder.empty() ? std::string(".") : folder, error);
  }
  owned_ = true;
  signal_slot_ = RegisterTemp(Wide(temp_));
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() noexcept {
  if (owned_ && handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = nullptr;
  if (!temp_.empty() && !committed_) {
    std::wstring wide;
    if (WideFromUtf8(temp_, wide)) DeleteFileW(wide.c_str());
  }
  UnregisterTemp(signal_slot_);
  signal_slot_ = -1;
}

void OutputFile::Write(const void* data, std::size_t size) { WriteAll(handle_, data, size, name_); }

void OutputFile::Commit() {
  if (spooled_) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) throw SystemError(name_, GetLastError());
    HANDLE out = StandardHandle(true);
    std::uint8_t chunk[1 << 16];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(handle_, chunk, sizeof chunk, &got, nullptr)) throw SystemError(name_, GetLastError());
      if (got == 0) break;
      WriteAll(out, chunk, got, name_);
    }
  } else if (!temp_.empty()) {
    HANDLE h = handle_;
    handle_ = nullptr;
    if (!CloseHandle(h)) throw SystemError(name_, GetLastError());
    // The complete file takes the name in one step: a reader sees the old
    // file or the new one, never a part.
    if (!MoveFileExW(Wide(temp_).c_str(), Wide(target_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      throw SystemError(name_, GetLastError());
  } else if (owned_) {
    HANDLE h = handle_;
    handle_ = nullptr;
    if (!CloseHandle(h)) throw SystemError(name_, GetLastError());
  }
  committed_ = true;
  Discard();
}

void RemoveRegularFile(const std::string& path, bool follow_links) {
  const std::string target = follow_links ? FollowLinks(path) : path;
  const std::wstring wide = Wide(target);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return;
  if (KindOf(target) != FileKind::kRegular) return;
  if (!DeleteFileW(wide.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) throw SystemError(path, error);
  }
}

void RefuseOutputOverInputs(const std::string& output, std::span<const std::string> inputs) {
  // The identity of each name, read through a handle that asks for no access.
  const auto identity = [](const std::string& path, bool is_output, BY_HANDLE_FILE_INFORMATION& info) {
    if (path == "-") return IdentityOf(StandardHandle(is_output), info);
    std::wstring wide;
    if (!WideFromUtf8(path, wide)) return false;
    HANDLE h = OpenForLooking(wide);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = IdentityOf(h, info);
    CloseHandle(h);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION out{};
  if (!identity(output, true, out)) return;  // new, a device or a pipe
  for (const std::string& input : inputs) {
    BY_HANDLE_FILE_INFORMATION in{};
    if (identity(input, false, in) && in.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
        in.nFileIndexHigh == out.nFileIndexHigh && in.nFileIndexLow == out.nFileIndexLow)
      throw std::runtime_error((output == "-" ? std::string("standard output") : output) +
                               ": is the same file as the input " +
                               (input == "-" ? std::string("standard input") : input) + "; nothing was written");
  }
}

std::string FolderOfPath(const std::string& path) { return FolderOf(path); }

bool IsAbsolutePath(std::string_view path) {
  if (path.empty()) return false;
  if (IsSeparator(path.front())) return true;
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
