// An in-memory stand-in for the file seam of base/file.h that behaves as the
// Windows calls do (share mode 0: a file that is open cannot be opened again)
// and records every call, so that tests can check the driver's exact calls.
// Linked in place of the operating system's side of the seam.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RecordingFileSystem {
  std::map<std::string, std::vector<std::uint8_t>> files;
  // One line per call: "OpenRead in -> 3", "Read 3 4 -> 4", "Close 4", ...
  std::vector<std::string> log;
  // Faults: the n-th FileRead (1-based) fails; the n-th FileWrite writes
  // `short_write_bytes` bytes only; creating fails.
  int fail_read_call = 0;
  int short_write_call = 0;
  std::int32_t short_write_bytes = 0;
  bool fail_create = false;

  void Reset();
  // Files open now.
  std::size_t OpenFiles() const;
};

extern RecordingFileSystem Fake;
