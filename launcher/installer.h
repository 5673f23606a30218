// The second stage: "Setup.ex_" decoded into "Setup.exe", "Setup.exe" held
// and checked, and started. Only the right "Setup.exe" is started, and only
// the very file that was checked.
//
// The decode takes its input from the launcher's own resource, whose bytes
// were checked against their recorded digest when row 23 was written (and
// are checked again here), never from the file "Setup.ex_", which another
// program could change in between; it writes no more than the size that the
// build recorded for "Setup.exe". After the decode, whether it succeeded or
// failed (an older "Setup.exe" that can't be replaced, for example because a
// running second stage of the same release holds it), "Setup.exe" is opened
// relative to the working folder's handle with read access and read sharing
// only, so that nobody can open it for writing or deleting, nor rename it,
// while it is held. Its bytes are read through that handle and checked
// against the size and digest that the build recorded. It is started from the
// working folder's final path (what the file system gives for the folder's
// handle: no link on the way), or from that folder's short form where the
// full path would be too long to start (PlaceOfStart), with its first thread
// held back until the started image is known to be the held file; it stays
// held until then. A damaged decode result is removed;
// anything but the right bytes ends in the failure report and nothing is
// started.
//
// Portable: the Windows calls go through InstallerCalls (the start) and the
// entry calls of the held working folder (the files), so that host tests
// record them; installer_win32.cpp gives the real start.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/payload_digests.h"
#include "base/unique_resource.h"
#include "launcher/folder_entry.h"
#include "launcher/payload.h"
#include "launcher/progress.h"

// A process and its first thread, as CreateProcess gives them.
struct ProcessHandles {
  void* Process = nullptr;
  void* Thread = nullptr;
  friend bool operator==(const ProcessHandles&, const ProcessHandles&) = default;
};

class UniqueProcess;
struct StartedProcess;

class InstallerCalls {
 public:
  // CreateProcessW(application, command_line, no handles inherited,
  // CREATE_SUSPENDED, the launcher's environment, folder, SW_SHOW): the
  // process with its first thread not yet running.
  virtual StartedProcess StartSuspended(const std::wstring& application,
                                        const std::wstring& command_line,
                                        const std::wstring& folder) = 0;
  // Whether the started process's image is the file that `file` holds: the
  // same volume and file index. 0 and `same`, or the system error.
  virtual std::uint32_t ImageIsFile(const UniqueProcess& process, const UniqueEntry& file,
                                    bool& same) = 0;
  // ResumeThread of the first thread: 0 or the system error.
  virtual std::uint32_t Resume(const UniqueProcess& process) = 0;
  virtual void Terminate(const UniqueProcess& process) = 0;
  // GetShortPathNameW: the path in short names, where the file system keeps
  // them.
  virtual WidePath GetShortPathNameW(const std::wstring& path) = 0;
  // Lets go of a process and its first thread: UniqueProcess's release.
  virtual void Close(ProcessHandles process) noexcept = 0;

 protected:
  ~InstallerCalls() = default;
};

// The real calls (installer_win32.cpp).
class WindowsInstallerCalls final : public InstallerCalls {
 public:
  StartedProcess StartSuspended(const std::wstring& application, const std::wstring& command_line,
                                const std::wstring& folder) override;
  std::uint32_t ImageIsFile(const UniqueProcess& process, const UniqueEntry& file,
                            bool& same) override;
  std::uint32_t Resume(const UniqueProcess& process) override;
  void Terminate(const UniqueProcess& process) override;
  WidePath GetShortPathNameW(const std::wstring& path) override;
  void Close(ProcessHandles process) noexcept override;
};

// A started process and its first thread: one owner, as both are let go
// together.
class UniqueProcess : public UniqueResource<
                          ReleasedThrough<InstallerCalls, ProcessHandles, &InstallerCalls::Close>> {
 public:
  using UniqueResource::UniqueResource;
};

struct StartedProcess {
  std::uint32_t Error = 0;
  UniqueProcess Process;
};

// What the decode did: "Setup.exe" written whole, or why not.
struct DecodeOutcome {
  bool Decoded = false;
  std::string Failure;  // the reason, for the report, when not decoded
  std::string HeldBy;   // who held "Setup.exe" then, where known (HolderLine)
};

// Room for one block of the decode's output, and for one read of the check.
inline constexpr std::size_t kInstallerBlockSize = 32768;

// Decodes row 23 ("Setup.ex_", looked up among `resources` and checked
// against its recorded digest) into the new file "Setup.exe" of the working
// folder, in blocks of kInstallerBlockSize bytes, at most
// `digests.Installer().Size` bytes, each block told to `progress` once it is
// written. A decode that fails removes what it wrote and tells why; it raises
// only what the row's own check raises (EResNotFound, EDigestError).
DecodeOutcome DecodeInstaller(const HeldFolder& folder, const PayloadDigests& digests,
                              PayloadResources& resources, Progress& progress);

// "Setup.exe" as HoldRightInstaller leaves it: open, checked, and held until
// this goes, which is after the start.
struct HeldInstaller {
  UniqueEntry File;
  std::string Path;  // for messages
};

// Opens "Setup.exe" in the working folder as described above and checks it
// against `recorded`. After a failed decode, the report says why it failed
// first. Raises:
//   EFOpenError   "Kann Datei <path> nicht öffnen (Systemfehler N)"; after a
//                 failed decode "<why>; Setup.ex_ wurde daher nicht
//                 entpackt, und Datei <path> kann nicht geöffnet werden
//                 (Systemfehler N)"
//   EOSError      "Kann Datei <path> nicht lesen (Systemfehler N)"
//   EDigestError  "Datei <path> ist beschädigt (<reason>) und wurde entfernt"
//                 for a decode result, which is removed; "<why>; Setup.ex_
//                 wurde daher nicht entpackt, und Datei <path> stammt nicht
//                 aus diesem Setup (<reason>)" for one that the decode could
//                 not replace
HeldInstaller HoldRightInstaller(const HeldFolder& folder, const DecodeOutcome& decode,
                                 const DigestEntry& recorded);

// Where "Setup.exe" is started from: plain paths (PlainPath), each shorter
// than MAX_PATH, which is what CreateProcess takes.
struct StartPlace {
  std::wstring Folder;     // its current folder: the working folder
  std::wstring Installer;  // "Setup.exe" in it
};

// Decides, before anything is written, where "Setup.exe" will be started
// from: the held folder's final path; where "Setup.exe" in it would be too
// long a path to start, the folder's short form, where the file system
// keeps short names. Raises EOSError "Der Pfad <path> ist zu lang, um
// Setup.exe von dort zu starten (N Zeichen, höchstens 259 sind möglich)."
// otherwise.
StartPlace PlaceOfStart(const HeldFolder& folder, InstallerCalls& calls);

// Starts the held installer from `place`, without waiting for it: with the
// working folder as its current folder and the installer's path in quotes
// as its command line, as the shell starts a program. A start refused for a
// while is waited out (retry.h, through the folder's pause). Raises EOSError
// "Kann Datei <path> nicht starten (Systemfehler N)" when it can't be
// started, and "Kann Datei <path> nicht starten: das gestartete Programm ist
// eine andere Datei." (after ending what was started, before it ran) when
// what started is not the held file.
void StartInstaller(const HeldFolder& folder, const StartPlace& place,
                    const HeldInstaller& installer, InstallerCalls& calls);
