// How the tools read and write files, in one place, so that every command
// follows the same rules and the platform's calls stay in one source file
// (file_io_posix.cpp, file_io_win32.cpp). Paths are UTF-8; on Windows they
// are handed to the wide (UTF-16) calls, so names in any language work.
//
// Input: a path, or "-" for standard input, read to its end.
//
// Output never destroys what its name stands for:
//   - "-" is standard output;
//   - a character or block device, a FIFO or a socket is written in place,
//     as a shell redirection would, and never replaced by a regular file;
//   - a symbolic link is followed to the file it points to, and that file is
//     replaced; the link stays a link;
//   - a regular file (or a new name) is written to a temporary file beside it,
//     which takes the name only once it is complete, with the permission bits
//     of the file it replaces (a new file gets those of the umask).
// A command refuses an output that is the same file as one of its inputs
// (RefuseOutputOverInputs) before it writes anything.
//
// On Windows the same rules hold the Windows way: "-" is the standard handle
// in binary, NUL, CON and other devices are written in place, the temporary
// file takes the name with MoveFileExW (replacing, written through), Ctrl+C
// and Ctrl+Break remove it, and "the same file" is the same volume serial
// number and file index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A file opened for reading: a path, or standard input for "-". Every failure
// throws std::runtime_error "NAME: cause".
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `size` bytes; fewer only at the end of the input, 0 once it ends.
  std::size_t Read(void* buffer, std::size_t size);

  // The path, or "standard input".
  const std::string& Name() const { return name_; }
  bool IsRegular() const { return regular_; }
  // The length of a regular file when it was opened; 0 for anything else.
  std::uint64_t Size() const { return size_; }

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool owned_ = false;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  std::string name_;
};

// What a path names, links followed, looked at without opening it: opening a
// FIFO would wait for a writer. For kMissing, `cause` (when given) receives
// why it could not be looked at.
enum class FileKind { kMissing, kRegular, kFolder, kOther };
FileKind KindOf(const std::string& path, std::string* cause = nullptr);

// Whether anything, even a dangling symbolic link, has this name.
bool PathExists(const std::string& path);

// The whole content of a file, or of standard input for "-"; or what is left
// of one already open.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
std::vector<std::uint8_t> ReadAll(InputFile& in);

// An output as described at the top. Nothing is created before the
// constructor has decided how to write; every failure throws
// std::runtime_error naming the file (or, when the temporary file cannot be
// made, its folder) and the cause.
class OutputFile {
 public:
  // With `spool_standard_output`, standard output gets nothing until Commit,
  // so that a command that fails half-way leaves it empty.
  explicit OutputFile(const std::string& path, bool spool_standard_output = false);
  // Without Commit, a temporary file is removed and the name keeps what it
  // had; an output written in place keeps what reached it.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, std::size_t size);
  // Finishes the output: a temporary file takes its name.
  void Commit();

  // The name given, or "standard output".
  const std::string& Name() const { return name_; }
  // True for standard output, devices, FIFOs and sockets.
  bool InPlace() const { return temp_.empty() && !spooled_; }
  // The temporary file's path while one is written, else empty.
  const std::string& TempPath() const { return temp_; }

 private:
  void Discard() noexcept;

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool owned_ = false;
  bool spooled_ = false;
  bool committed_ = false;
  unsigned mode_ = 0;  // permission bits that a temporary file gets
  std::string name_;
  std::string target_;  // links followed
  std::string temp_;
  int signal_slot_ = -1;
};

// Writes `data` to `path` by the rules of OutputFile.
void WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data);

// Removes the regular file that `path` names: with `follow_links` the file at
// the end of its links (the links stay, as output replaces that file), else
// only a regular file under the name itself (a link is left alone). A missing
// file, a device, a FIFO or a socket is left alone. Throws std::runtime_error
// when the file is there and cannot be removed.
void RemoveRegularFile(const std::string& path, bool follow_links);

// Throws std::runtime_error "OUTPUT: is the same file as INPUT ..." when
// `output` names the same file (device and inode, links followed) as one of
// `inputs`. "-" stands for standard output and standard input. Terminals and
// other character devices (/dev/null) are not files that writing destroys,
// and are never refused.
void RefuseOutputOverInputs(const std::string& output, std::span<const std::string> inputs);

// The folder part of `path` with its separator ("" when it names no
// folder), and whether `path` names its file without the current folder. On
// Windows a backslash separates as "/" does, and a drive ("C:") or a leading
// separator makes a path absolute; elsewhere only "/" counts.
std::string FolderOfPath(const std::string& path);
bool IsAbsolutePath(std::string_view path);

// Whether standard error, input or output is a terminal (a console).
bool StderrIsTerminal();
bool StdinIsTerminal();
bool StdoutIsTerminal();
