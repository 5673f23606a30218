// What the launcher, the build that makes it and the tools that read it back
// agree on: the fixed texts and identifiers of a built launcher. The payload
// table itself is in payload_manifest.h.
#pragma once

// The failure report's texts and their string table entries, as macros too:
// the fixed resource script (resources/launcher.rc) includes this header, and
// windres reads it with the C preprocessor, RC_INVOKED defined, where only
// the macros are seen.
#define LAUNCHER_REPORT_FORMAT_TEXT "Exception %s im Modul %s bei %p.\n%s%s"
#define LAUNCHER_REPORT_TITLE_TEXT "Anwendungsfehler"
#define LAUNCHER_REPORT_FORMAT_ID 65438
#define LAUNCHER_REPORT_TITLE_ID 65439

#ifndef RC_INVOKED

#include <cstddef>
#include <cstdint>
#include <string_view>

// The application title: the taskbar entry's caption, and the last part of
// the working folder's name.
inline constexpr std::string_view AppTitle = "Setup_Velmora2024_Win64";
// What stands between the temporary folder's path and AppTitle.
inline constexpr std::string_view kWorkFolderPrefix = "Inst-";

// The second-stage installer: carried packed as payload row 23, decoded
// beside it and started.
inline constexpr std::string_view kCompressedInstallerName = "Setup.ex_";
inline constexpr std::string_view kInstallerName = "Setup.exe";

// The failure report's format and title; the executable's string table holds
// both as entries 65438 and 65439 (language neutral), and these are the texts
// used when it does not.
inline constexpr std::string_view kReportFormat = LAUNCHER_REPORT_FORMAT_TEXT;
inline constexpr std::string_view kReportTitle = LAUNCHER_REPORT_TITLE_TEXT;
inline constexpr unsigned kReportFormatStringId = LAUNCHER_REPORT_FORMAT_ID;
inline constexpr unsigned kReportTitleStringId = LAUNCHER_REPORT_TITLE_ID;

// Resource types and languages of a built launcher.
inline constexpr std::uint16_t kNeutralLanguage = 0;
inline constexpr std::uint16_t kManifestType = 24;
inline constexpr std::uint16_t kManifestId = 1;
inline constexpr std::uint16_t kManifestLanguage = 1031;  // German (Germany)
inline constexpr std::uint16_t kStringTableType = 6;

// The digest table that the build records of the payload (its layout is in
// payload_digests.h): one resource of type RT_RCDATA named "DIGESTS", in the
// neutral language.
inline constexpr std::uint16_t kDigestResourceType = 10;  // RT_RCDATA
inline constexpr std::string_view kDigestResourceName = "DIGESTS";

#endif  // RC_INVOKED
