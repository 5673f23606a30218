// What the launcher's digest checks cost, measured with the launcher's own
// code on the launcher's own resources (scripts/bench-launcher prints it
// beside the launcher's run time):
//
//   digest_timer.exe LAUNCHER.exe SETUP.exe
//
// maps LAUNCHER.exe as an image, as the loader maps the launcher, checks its
// 24 payload rows against its digest table twice (the first time the pages
// are read from the file, as in a launcher run; the second time they are in
// memory, which is the hashing alone), then holds and checks SETUP.exe as the
// launcher checks the "Setup.exe" it decoded (SETUP.exe must be called so:
// it is held in its folder as the launcher holds it in the working folder).
// Prints one line of milliseconds: "rows-first rows-again installer", and
// exits 1 on a mismatch.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/exception.h"
#include "base/payload_manifest.h"
#include "launcher/installer.h"
#include "launcher/folder_entry.h"
#include "launcher/payload.h"
#include "launcher/retry.h"

namespace {

double Now() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::span<const std::uint8_t> Resource(HMODULE module, const char* name, LPCSTR type) {
  const HRSRC found = FindResourceA(module, name, type);
  const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  if (!loaded) {
    std::fprintf(stderr, "digest_timer: no resource %s\n", name);
    std::exit(1);
  }
  return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(module, found)};
}

double CheckRows(HMODULE module, const PayloadDigests& digests) {
  const double start = Now();
  for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
    const std::string name(PayloadManifest[row].ResourceName);
    CheckStoredFile(Resource(module, name.c_str(), "FILE"), digests.Row(row), name,
                    std::string(PayloadManifest[row].TargetName));
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: digest_timer LAUNCHER.exe SETUP.exe\n");
    return 2;
  }
  const HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    std::fprintf(stderr, "digest_timer: can't map %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  try {
    const PayloadDigests digests =
        RecordedDigests(Resource(module, "DIGESTS", MAKEINTRESOURCEA(10)));
    const double first = CheckRows(module, digests);
    const double again = CheckRows(module, digests);
    const std::string setup = argv[2];
    const std::string folder_path = setup.substr(0, setup.find_last_of('\\'));
    WindowsEntryCalls entries;
    WindowsRetryCalls waits;
    OpenedEntry opened = entries.OpenFolder(folder_path);
    if (opened.Error != 0) {
      std::fprintf(stderr, "digest_timer: can't open %s (error %u)\n", folder_path.c_str(),
                   opened.Error);
      return 1;
    }
    std::wstring final_path = entries.FinalPath(opened.Handle).Path;
    const HeldFolder folder(entries, waits, std::move(opened.Handle), std::move(final_path),
                            folder_path);
    const double start = Now();
    // As after a decode that failed, so that a mismatch removes nothing.
    { const HeldInstaller held = HoldRightInstaller(folder, DecodeOutcome{}, digests.Installer()); }
    const double installer = Now() - start;
    std::printf("%.1f %.1f %.1f\n", first, again, installer);
  } catch (const Exception& e) {
    std::fprintf(stderr, "digest_timer: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
