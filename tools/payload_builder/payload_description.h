// The payload description: the release engineer's small text file that says,
// for each of the 24 target names of the payload table, which file it comes
// from. One row a line, "TARGET = FILE"; blank lines and lines whose first
// non-blank character is "#" are ignored; a relative FILE counts from the
// folder that holds the description:
//
//   # Velmora 2024, release 3
//   velmora.ex_     = bin/velmora.exe
//   GalleryHelp.pdf = docs/GalleryHelp.pdf
//
// The whole description is checked before anything is packed, and every
// problem is reported at once, each naming the row and the file.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/payload_manifest.h"

struct DescriptionRow {
  std::string Source;          // as resolved against the description's folder
  int Line = 0;                // 0: the row is missing
  std::uint64_t SourceSize = 0;  // filled in by CheckDescriptionSources
};

struct PayloadDescription {
  std::string Name;  // the description's path, for messages
  std::array<DescriptionRow, kPayloadRowCount> Rows;  // in the order of PayloadManifest
};

// All problems that stop a build, one message each.
class DescriptionError : public std::runtime_error {
 public:
  explicit DescriptionError(std::vector<std::string> problems);
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// Parses the text of a description. `name` is used in messages, `base_dir`
// is the folder that relative paths count from ("" for the current folder).
// Throws DescriptionError for malformed lines and unknown, repeated or
// missing rows.
PayloadDescription ParseDescription(std::string_view text, const std::string& name,
                                    const std::string& base_dir);

// Checks that every row's file is a readable regular file, records its size,
// and that a container row's file can be packed: smaller than 2 GiB and not
// already a container. Throws DescriptionError with every problem found.
void CheckDescriptionSources(PayloadDescription& description);

// Reads, parses and checks the description at `path`; the problems of the
// text and of the files come in one DescriptionError.
PayloadDescription LoadDescription(const std::string& path);
