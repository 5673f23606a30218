// The user's temporary folder, as a path in the ANSI code page that names
// exactly that folder.
//
// GetTempPathA maps a character that the ANSI code page lacks to a
// look-alike (full-width letters become plain ones, a full-width backslash a
// real one), and so names another folder, which anyone may have made. The
// path is read wide and converted only where every character has its own
// byte form; otherwise the folder's short name is used where it has one.
//
// Portable: the Windows calls go through TempFolderCalls, so that host tests
// record them; work_folder_win32.cpp gives the real ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The temporary folder's path may be at most this many bytes long, its
// trailing backslash included.
inline constexpr std::size_t kTempFolderPathLimit = 254;

// A wide path as a Windows call gave it, or its error.
struct WidePath {
  std::uint32_t Error = 0;
  std::wstring Path;
};

class TempFolderCalls {
 public:
  // GetTempPathW, with room for whatever length it asks for.
  virtual WidePath GetTempPathW() = 0;
  virtual WidePath GetShortPathNameW(const std::wstring& path) = 0;
  // The path in the ANSI code page when every character converts to itself
  // (WideCharToMultiByte without best-fit characters, checked by converting
  // back); nothing otherwise.
  virtual std::optional<std::string> ToAnsiExactly(const std::wstring& path) = 0;
  // The path for a message: what the code page lacks becomes "?".
  virtual std::string ToAnsiForMessage(const std::wstring& path) = 0;

 protected:
  ~TempFolderCalls() = default;
};

// The temporary folder's path, with its trailing backslash; its short form
// where only that can be written in the ANSI code page. Raises EOSError with
// a German message when Windows gives no temporary folder, when neither form
// can be written exactly, or when the path is longer than
// kTempFolderPathLimit.
std::string TempFolderFrom(TempFolderCalls& calls);

// Windows only (work_folder_win32.cpp): the same on the real calls.
std::string QueryTempFolder();
