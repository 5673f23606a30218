// Makes a launcher without a compiler: the stub (the launcher linked with its
// manifest and string table but without payload rows or digest table) gets a
// new resource section that holds its own resources and the added ones.
//
// The stub's code and its old resource section stay where they are, because
// the relocations follow the old section and it cannot grow; the new section
// is appended after the last one, on the next whole page in the file (so
// that the payload is mapped, not read, even where the stub's own sections
// are aligned to 512 bytes), and the resource directory points to it. Every header field that depends on it is
// set: the number of sections, SizeOfImage, SizeOfInitializedData, the
// resource directory entry and the checksum. A certificate table (a signed
// stub) is dropped: the signature would no longer match.
//
// The result depends on nothing but the stub and the resources: the same
// inputs give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/launcher_reader/pe_resources.h"

// A stub that is damaged, foreign or already a launcher. The message says
// what is wrong with it.
class StubError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One resource to add to the stub's. `Data` must stay valid until
// MakeLauncherImage returns.
struct NewResource {
  ResourceId Type;
  ResourceId Name;
  std::uint16_t Language = 0;
  std::span<const std::uint8_t> Data;
};

// The payload as resources to add, where the launcher looks for them
// (launcher_reader/payload_resources.h): the stored bytes of row `row`
// (from 0), and the digest table.
NewResource PayloadRowResource(std::size_t row, std::span<const std::uint8_t> stored);
NewResource DigestTableResource(std::span<const std::uint8_t> table);

// The stub checked for what MakeLauncherImage needs: a PE32 image for i386
// with a manifest and a string table, no payload rows and no digest table,
// stripped (no COFF symbols), nothing after its last section but a
// certificate table, and room in its headers for one more section. Throws
// StubError.
void CheckStub(std::span<const std::uint8_t> stub);

// The launcher: the stub with `added` beside its own resources. Throws
// StubError as CheckStub does, and std::invalid_argument for an added
// resource that the stub already has or that is given twice.
std::vector<std::uint8_t> MakeLauncherImage(std::span<const std::uint8_t> stub,
                                            const std::vector<NewResource>& added);

// The PE checksum of an image: its 16-bit little-endian words summed with
// the carry folded back in, the checksum field itself counted as zero, plus
// the file's length. `checksum_offset` is the field's offset in the file.
std::uint32_t PeChecksum(std::span<const std::uint8_t> image, std::size_t checksum_offset);
