// Reads the resources of a Windows executable (PE32 or PE32+) held in memory,
// on any machine: no Windows headers, every field read little-endian by hand
// and every offset checked against the file before it is followed, so that a
// damaged or foreign file ends in PeFormatError and never in a read outside
// the buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class PeFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A resource type or name: a string (kept as UTF-8; the resource directory
// stores it as UTF-16 and in upper case) or a number.
struct ResourceId {
  bool IsName = false;
  std::uint16_t Number = 0;
  std::string Name;

  static ResourceId FromNumber(std::uint16_t n) { return {false, n, {}}; }
  static ResourceId FromName(std::string s) { return {true, 0, std::move(s)}; }
  bool operator==(const ResourceId&) const = default;
  // "FILE" for a name, "#24" for a number.
  std::string ToString() const;
};

// One leaf of the resource tree: type, name, language and the bytes.
struct ResourceEntry {
  ResourceId Type;
  ResourceId Name;
  std::uint16_t Language = 0;
  std::uint32_t CodePage = 0;
  std::span<const std::uint8_t> Data;  // points into the image given to ReadResources
};

// UTF-16LE text (an odd last byte is ignored) as UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::span<const std::uint8_t> units);

// One entry of the optional header's data directories: an RVA and a size,
// except for the certificate table, whose address is a file offset.
struct DataDirectory {
  std::uint32_t Address = 0;
  std::uint32_t Size = 0;
};

// The data directories' entry `index` (4: the certificate table), or nothing
// when the header declares fewer entries. Throws PeFormatError like
// ReadResources.
std::optional<DataDirectory> ReadDataDirectory(std::span<const std::uint8_t> image, std::uint32_t index);

// A section's header as the section table holds it.
struct PeSection {
  std::uint64_t HeaderAt = 0;  // file offset of the header
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t RawSize = 0;
  std::uint32_t RawOffset = 0;
  std::uint32_t Characteristics = 0;
};

struct PeSectionTable {
  std::uint64_t At = 0;  // file offset of the table, right after the optional header
  std::vector<PeSection> Sections;
};

// The section table of the image, every header checked to lie in the file
// (its sections' data is not looked at). Throws PeFormatError like
// ReadResources.
PeSectionTable ReadSectionTable(std::span<const std::uint8_t> image);

// Reads every resource of the image, in the order of the resource tree.
// An image without a resource directory gives an empty list. Throws
// PeFormatError with a message that says what is wrong and where.
std::vector<ResourceEntry> ReadResources(std::span<const std::uint8_t> image);

// The first resource with this type and name (and this language, unless
// `language` is negative), or nullptr.
const ResourceEntry* FindResource(const std::vector<ResourceEntry>& resources, const ResourceId& type,
                                  const ResourceId& name, int language = -1);
