// The temporary folder and the working folder's path in it: the user's TEMP,
// resolved once, as a path in the ANSI code page that names exactly that
// folder, followed by "Inst-" and AppTitle.
//
// Paths are byte strings in the ANSI code page; every test on such a path
// looks at single bytes (backslash 0x5C, colon 0x3A).
//
// Portable: every Windows call goes through TempFolderCalls, so that host
// tests record them; temp_folder_win32.cpp gives the real calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/system_errors.h"

// The temporary folder's path may be at most this many bytes long, its
// trailing backslash included.
inline constexpr std::size_t kTempFolderPathLimit = 254;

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

// The real calls (temp_folder_win32.cpp).
class WindowsTempFolderCalls final : public TempFolderCalls {
 public:
  WidePath GetTempPathW() override;
  WidePath GetShortPathNameW(const std::wstring& path) override;
  std::optional<std::string> ToAnsiExactly(const std::wstring& path) override;
  std::string ToAnsiForMessage(const std::wstring& path) override;
};

// The text with one backslash added, unless it is empty or already ends in
// one. Only the last byte is looked at.
std::string WithTrailingBackslash(std::string_view text);

// The temporary folder's path followed by "Inst-" and AppTitle, with nothing
// added or removed between the parts.
std::string WorkFolderPath(std::string_view temp_folder);

// The user's temporary folder, with its trailing backslash, as a path in the
// ANSI code page that names exactly that folder. GetTempPathA maps a
// character that the code page lacks to a look-alike (full-width letters
// become plain ones, a full-width backslash a real one), and so names another
// folder, which anyone may have made: the path is read wide and converted only
// where every character has its own byte form; otherwise the folder's short
// name is used where it has one. Raises EOSError with a German message when
// Windows gives no temporary folder, when neither form can be written
// exactly, or when the path is longer than kTempFolderPathLimit.
std::string QueryTempFolder(TempFolderCalls& calls);
