// Setup_Velmora2024_Win64.exe: writes its payload into the working folder,
// decodes the second-stage installer and starts it.
//
// The run, top to bottom. Each step does its work or raises the exception
// that ends the run in the failure report with exit code 1 (RunLauncher,
// application.h); nothing after it happens then.
#include <windows.h>

#include "base/launcher_contract.h"
#include "launcher/application.h"
#include "launcher/installer.h"
#include "launcher/payload.h"
#include "launcher/work_folder.h"
#include "launcher/work_folder_lock.h"

namespace {

void RunSteps() {
  WindowsPayloadResources resources;
  WindowsFolderCalls files;
  WindowsLockCalls locks;
  WindowsInstallerCalls starts;

  // The taskbar entry shows the title from here on.
  Application.SetTitle(AppTitle);

  // What the build recorded of every stored file and of the decoded
  // installer: a launcher without it writes nothing.
  const PayloadDigests digests = LoadRecordedDigests(resources);

  // The working folder, the launcher's own until the run ends: no other
  // launcher works in it meanwhile, and it is a real folder that only
  // Administrators and SYSTEM can change, held so that it stays in place and
  // reached only through handles from here on. Where it can't be made so,
  // the run ends before anything is written.
  const std::string folder_path = WorkFolderPath(QueryTempFolder(files));
  const WorkFolderLock lock = LockWorkFolder(folder_path, locks);
  const WorkFolder folder = EstablishWorkFolder(folder_path, files);

  // The payload, row by row, each checked against its recorded digest
  // before it is written.
  ExtractPayload(folder, digests, resources);

  // The second stage, decoded from the checked bytes. A decode that fails
  // (an older "Setup.exe" that a running second stage holds) goes on: the
  // older one may still be the right one.
  const DecodeOutcome decoded = DecodeInstaller(folder, digests, resources);

  // Only the right "Setup.exe" goes on: held so that nobody can change or
  // delete it, and checked against its recorded digest.
  const HeldInstaller installer = HoldRightInstaller(folder, decoded, digests.Installer());

  // Started from exactly the file held, in the working folder, and not
  // waited for.
  StartInstaller(folder, installer, starts);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return RunLauncher(RunSteps);
}
