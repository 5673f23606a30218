// The Windows error numbers that the launcher's rules decide on, named once;
// how a report names an error; a path or the error of the call that gave it.
// Portable: the rules compile without <windows.h>, and the real calls hand
// these numbers over as they are.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kErrorFileNotFound = 2;         // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kErrorPathNotFound = 3;         // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t kErrorAccessDenied = 5;         // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kErrorSharingViolation = 32;    // ERROR_SHARING_VIOLATION
inline constexpr std::uint32_t kErrorLockViolation = 33;       // ERROR_LOCK_VIOLATION
inline constexpr std::uint32_t kErrorDirectoryNotEmpty = 145;  // ERROR_DIR_NOT_EMPTY
inline constexpr std::uint32_t kErrorAlreadyExists = 183;      // ERROR_ALREADY_EXISTS
// ERROR_DELETE_PENDING: a file whose deletion waits for its last handle. The
// native status keeps it apart; Win32 calls report it as access denied.
inline constexpr std::uint32_t kErrorDeletePending = 303;
// ERROR_STOPPED_ON_SYMLINK: what the launcher reports for an open that
// reached something other than the entry it named (the file system followed
// a link although told not to, as Wine does with Unix links).
inline constexpr std::uint32_t kReachedThroughLink = 681;

// A missing entry, or a missing folder on its way.
inline bool IsMissing(std::uint32_t error) noexcept {
  return error == kErrorFileNotFound || error == kErrorPathNotFound;
}

// How a report names the system's error code: "(Systemfehler N)".
inline std::string SystemErrorText(std::uint32_t error) {
  return "(Systemfehler " + std::to_string(error) + ")";
}

// A wide path as a Windows call gave it, or its error.
struct WidePath {
  std::uint32_t Error = 0;
  std::wstring Path;
};
