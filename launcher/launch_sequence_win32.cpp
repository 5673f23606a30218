#include "launcher/launch_sequence.h"

// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "base/launcher_contract.h"
#include "base/payload_manifest.h"
#include "launcher/application.h"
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

  // 3. The working folder, the launcher's own until the run ends: no other
  // launcher works in it meanwhile, and it is a real folder that only
  // Administrators and SYSTEM can change, held so that it stays in place.
  // Where it can't be made so, the run ends in the report before anything
  // is written.
  WorkFolder = WorkFolderPath(QueryTempFolder());
  const WorkFolderLock lock(WorkFolder);
  const HeldEntry folder = EstablishWorkFolder(WorkFolder);

  // 4. The payload, row by row; the first row that fails ends the run.
  std::string target_path;
  for (const PayloadRow& row : PayloadManifest) {
    target_path = WithTrailingBackslash(WorkFolder);
    target_path += row.TargetName;
    ExtractPayloadFile(kPayloadResourceType, row.ResourceName, target_path);
  }

  // 5.-6. The second-stage installer is decoded. Whatever the decoder
  // returns, the shell is asked to start "Setup.exe": one left by an earlier
  // run is better than none.
  DecompressFile(WithTrailingBackslash(WorkFolder) + std::string(kCompressedInstallerName),
                 WithTrailingBackslash(WorkFolder) + std::string(kInstallerName));

  // 7.-8. Started in the working folder and not waited for.
  const std::string InstallerPath = WithTrailingBackslash(WorkFolder) + std::string(kInstallerName);
  ShellExecuteA(nullptr, "open", InstallerPath.c_str(), "", WorkFolder.c_str(), SW_SHOW);

  // 9. Returns at once: there is no main form. Step 10, exit code 0, follows
  // in RunLauncher.
  Application.Run();
}
