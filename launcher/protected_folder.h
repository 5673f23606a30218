// Making the working folder the launcher's own, before anything is written
// into it: a real folder (never a link, never reached through one) owned by
// the Administrators group, with a protected access list that lets only
// Administrators and SYSTEM write. The launcher runs elevated and starts the
// second stage elevated, so a folder that anyone else could change, or a
// link that sends its writes elsewhere, would hand them its rights.
//
// Portable: the Windows calls go through FolderCalls (work_folder.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/work_folder.h"

// The access list a working folder gets at creation: owner Administrators; a
// protected list (nothing inherited from the temporary folder) that gives
// SYSTEM and Administrators full access and authenticated users read and
// execute, on the folder and inherited by everything in it.
inline constexpr std::string_view kWorkFolderSecurity =
    "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)";

inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kSystemSid = "S-1-5-18";
// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, and the generic read and execute
// rights that stand for them in inherited entries.
inline constexpr std::uint32_t kReadAndExecuteMask = 0x001200A9 | 0x80000000 | 0x20000000;

// How long the launcher waits, in all, for files in an old working folder
// that are in use (a second stage that is just ending, a virus scanner
// reading a file) before it gives up: it tries again after each of these
// pauses.
inline constexpr std::uint32_t kRemoveRetryDelaysMs[] = {100, 200, 400, 800, 1600, 3200};

// True when the security read back shows a folder that only Administrators
// and SYSTEM can change: owned by Administrators or SYSTEM, with a protected
// access list whose entries allow anyone else at most to read and execute.
// An entry of a kind it doesn't know makes it false.
bool ShownProtected(const FolderSecurity& security);

// Makes `folder` the launcher's own and returns it held open (OpenFor::kHold)
// for the run; its parents are created first, with default security.
//  - missing: created with kWorkFolderSecurity;
//  - a real folder shown protected: kept as it is;
//  - a real folder that isn't, or a link: emptied without following any link
//    in it (a link is removed itself), removed, and created anew;
//  - a file: left alone.
// Every way in which that fails (a file of that name, a file in the folder
// that stays in use, a folder that can't be created or opened) raises
// EOSError with a German message that names the folder, before anything has
// been written into it.
HeldEntry EstablishWorkFolder(const std::string& folder, FolderCalls& calls);

// Windows only (work_folder_win32.cpp): the same on the real calls.
HeldEntry EstablishWorkFolder(const std::string& folder);
