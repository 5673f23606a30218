// Setup_Velmora2024_Win64.exe: writes its payload into the working folder,
// decodes the second-stage installer and starts it.
//
// The run, top to bottom. Each step does its work or raises the exception
// that ends the run in the failure report with exit code 1 (RunLauncher,
// application_win32.h); nothing after it happens then.
#include <windows.h>

#include <string>

#include "base/launcher_contract.h"
#include "launcher/application_win32.h"
#include "launcher/folder_entry.h"
#include "launcher/installer.h"
#include "launcher/payload.h"
#include "launcher/progress.h"
#include "launcher/retry.h"
#include "launcher/temp_folder.h"
#include "launcher/work_folder.h"
#include "launcher/work_folder_lock.h"

namespace {

// How many times a file or the start had to be tried again because another
// program held a file (none on a quiet machine): said to a debugger (or
// DebugView), for support staff, as the launcher writes no log.
void TellRetries(std::uint32_t retries) {
  const std::string text =
      std::string(AppTitle) + ": " + std::to_string(retries) + " Wiederholungen\n";
  OutputDebugStringA(text.c_str());
}

void RunSteps() {
  WindowsPayloadResources resources;
  WindowsTempFolderCalls temp;
  WindowsLockCalls locks;
  WindowsWorkFolderCalls folders;
  WindowsEntryCalls entries;
  WindowsRetryCalls waits;
  WindowsInstallerCalls starts;
  WindowsTaskbarCalls taskbar;

  // The taskbar entry shows the title from here on, and from the first
  // payload byte on a progress bar.
  Application.SetTitle(AppTitle);
  TaskbarProgress progress(taskbar);

  // What the build recorded of every stored file and of the decoded
  // installer: a launcher without it writes nothing.
  const PayloadDigests digests = LoadRecordedDigests(resources);

  // The working folder, the launcher's own until the run ends: no other
  // launcher works in it meanwhile, and it is a real folder that only
  // Administrators and SYSTEM can change, held so that it stays in place and
  // reached only through handles from here on. Where it can't be made so,
  // the run ends before anything is written.
  const std::string folder_path = WorkFolderPath(QueryTempFolder(temp));
  const WorkFolderLock lock = LockWorkFolder(folder_path, locks, progress);
  const HeldFolder folder = EstablishWorkFolder(folder_path, folders, entries, waits, progress);

  // Where "Setup.exe" will be started from: a working folder too deep to
  // start it from ends the run here, before any row is written.
  const StartPlace start = PlaceOfStart(folder, starts);

  // The payload, row by row, each checked against its recorded digest
  // before it is written.
  progress.Start(PayloadBytes(digests));
  ExtractPayload(folder, digests, resources, progress);

  // The second stage, decoded from the checked bytes. A decode that fails
  // (an older "Setup.exe" that a running second stage holds) goes on: the
  // older one may still be the right one.
  const DecodeOutcome decoded = DecodeInstaller(folder, digests, resources, progress);

  // Only the right "Setup.exe" goes on: held so that nobody can change or
  // delete it, and checked against its recorded digest.
  const HeldInstaller installer = HoldRightInstaller(folder, decoded, digests.Installer());

  // Started from exactly the file held, in the working folder, and not
  // waited for.
  StartInstaller(folder, start, installer, starts);
  TellRetries(waits.Retries());
}

struct Launcher final : LauncherSteps {
  void Run() override { RunSteps(); }
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Launcher launcher;
  return RunLauncher(launcher);
}
