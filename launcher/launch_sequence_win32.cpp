#include "launcher/launch_sequence.h"

#include "base/launcher_contract.h"
#include "base/payload_manifest.h"
#include "launcher/application.h"
#include "launcher/installer_start.h"
#include "launcher/payload.h"
#include "launcher/protected_folder.h"
#include "launcher/temp_folder.h"
#include "launcher/work_folder.h"
#include "launcher/work_folder_lock.h"
#include "lzh/driver.h"

std::string WorkFolder;

void LaunchSequence() {
  // 1. No initialisation hook is registered.
  Application.Initialize();

  // 2. The taskbar entry shows the title from here on.
  Application.SetTitle(AppTitle);

  // What the build recorded of every stored file and of the decoded
  // installer. A launcher without it writes nothing.
  const PayloadDigests digests = LoadRecordedDigests();

  // 3. The working folder, the launcher's own until the run ends: no other
  // launcher works in it meanwhile, and it is a real folder that only
  // Administrators and SYSTEM can change, held so that it stays in place.
  // Where it can't be made so, the run ends in the report before anything
  // is written.
  WorkFolder = WorkFolderPath(QueryTempFolder());
  const WorkFolderLock lock(WorkFolder);
  const HeldEntry folder = EstablishWorkFolder(WorkFolder);

  // 4. The payload, row by row, each checked against its recorded digest
  // before it is written; the first row that fails ends the run.
  std::string target_path;
  for (std::size_t row = 0; row < PayloadManifest.size(); ++row) {
    target_path = WithTrailingBackslash(WorkFolder);
    target_path += PayloadManifest[row].TargetName;
    ExtractPayloadFile(kPayloadResourceType, PayloadManifest[row].ResourceName, target_path,
                       digests.Row(row));
  }

  // 5.-6. The second-stage installer is decoded. A decode that fails
  // because an older "Setup.exe" can't be replaced goes on: that one may
  // still be the right one.
  const std::int32_t decoded =
      DecompressFile(WithTrailingBackslash(WorkFolder) + std::string(kCompressedInstallerName),
                     WithTrailingBackslash(WorkFolder) + std::string(kInstallerName));

  // 7. Only the right "Setup.exe" goes on: held so that nobody can change or
  // delete it, and checked against its recorded digest.
  const std::string InstallerPath = WithTrailingBackslash(WorkFolder) + std::string(kInstallerName);
  const HeldInstaller installer = HoldRightInstaller(InstallerPath, decoded, digests.Installer());

  // 8. Started in the working folder and not waited for; held until the
  // shell call has returned.
  StartInstaller(installer, WorkFolder);

  // 9. Returns at once: there is no main form. Step 10, exit code 0, follows
  // in RunLauncher.
  Application.Run();
}
