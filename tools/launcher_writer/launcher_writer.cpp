#include "tools/launcher_writer/launcher_writer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "base/launcher_contract.h"
#include "base/little_endian.h"
#include "base/payload_manifest.h"
#include "tools/launcher_reader/payload_resources.h"
#include "tools/launcher_reader/pe_layout.h"
#include "tools/launcher_reader/utf8.h"

namespace {

using namespace pe_layout;

// Initialized data, readable: what linkers give a resource section.
constexpr std::uint32_t kResourceSectionFlags = 0x40000040;
// Resource data starts on 8-byte boundaries, as linkers place it.
constexpr std::uint32_t kDataAlignment = 8;

// Fields at an offset that the caller has checked lies inside `b`.
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) { return ReadLe16(b.data() + at); }
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) { return ReadLe32(b.data() + at); }
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  WriteLe16(b.data() + at, static_cast<std::uint16_t>(v));
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { WriteLe32(b.data() + at, v); }

std::uint64_t AlignUp(std::uint64_t v, std::uint64_t alignment) { return (v + alignment - 1) / alignment * alignment; }
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The stub's layout, checked: what the writer needs to place a section.
struct StubLayout {
  std::size_t Optional = 0;
  std::uint16_t SectionCount = 0;
  std::size_t NewHeaderAt = 0;  // where the new section's header goes
  std::uint32_t SectionAlignment = 0, FileAlignment = 0;
  std::vector<PeSection> Sections;
  std::uint64_t RawEnd = 0;      // where the new section's data goes: the sections' end, aligned
  std::uint64_t SectionsEnd = 0;  // end of the last section's data (or of the headers)
  std::uint64_t VirtualEnd = 0;  // end of the last section in memory
  std::uint32_t ResourceFlags = kResourceSectionFlags;
  bool HasCertificate = false;
  // The COFF string table after the sections, which holds the long section
  // names (".gnu_debuglink"); it moves behind the new section.
  std::span<const std::uint8_t> StringTable;
  std::vector<ResourceEntry> Resources;
};

StubLayout ReadStub(std::span<const std::uint8_t> stub) {
  StubLayout s;
  // The resource reader checks the headers and the resource tree against
  // the file's bounds; past it, every offset below lies inside the file.
  try {
    s.Resources = ReadResources(stub);
  } catch (const PeFormatError& e) {
    throw StubError(std::string("damaged or not a Windows executable: ") + e.what());
  }
  const std::size_t coff = std::size_t{Get32(stub, kPeOffsetField)} + 4;
  s.Optional = coff + kCoffHeaderSize;
  if (Get16(stub, s.Optional + kOptMagic) != kPe32Magic || Get16(stub, coff + kCoffMachine) != kMachineI386)
    throw StubError("not a 32-bit x86 executable (PE32, i386), as the launcher stub is");
  const std::uint16_t optional_size = Get16(stub, coff + kCoffOptionalSize);
  if (optional_size < kOptDirectories || Get32(stub, s.Optional + kOptDirectoryCount) <= kResourceDirectory ||
      kOptDirectories + kDirectoryEntrySize * (kResourceDirectory + 1) > optional_size)
    throw StubError("damaged: the optional header has no resource directory entry");
  if (Get32(stub, coff + kCoffSymbolCount) != 0)
    throw StubError("carries COFF symbols: the stub must be stripped (its debug information goes into a file beside it)");
  const std::uint32_t string_table = Get32(stub, coff + kCoffSymbolTable);
  s.SectionAlignment = Get32(stub, s.Optional + kOptSectionAlignment);
  s.FileAlignment = Get32(stub, s.Optional + kOptFileAlignment);
  if (!PowerOfTwo(s.SectionAlignment) || !PowerOfTwo(s.FileAlignment) || s.FileAlignment > s.SectionAlignment)
    throw StubError("damaged: section alignment " + Hex(s.SectionAlignment) + " and file alignment " +
                    Hex(s.FileAlignment) + " are not powers of two with the file's the smaller");

  s.SectionCount = Get16(stub, coff + kCoffSectionCount);
  if (s.SectionCount == 0xFFFF) throw StubError("has as many sections as a PE header can count, no room for one more");
  // Read (and checked) once already by ReadResources.
  const PeSectionTable sections = ReadSectionTable(stub);
  const auto table = static_cast<std::size_t>(sections.At);
  std::uint64_t first_raw = stub.size();
  const std::uint32_t resource_rva = Get32(stub, s.Optional + kOptDirectories + kDirectoryEntrySize * kResourceDirectory);
  for (std::uint16_t i = 0; i < s.SectionCount; ++i) {
    const PeSection& h = sections.Sections[i];
    if (h.RawSize != 0) {
      if (std::uint64_t{h.RawOffset} + h.RawSize > stub.size())
        throw StubError("truncated: section " + std::to_string(i + 1) + "'s data (offset " + Hex(h.RawOffset) +
                        ", " + std::to_string(h.RawSize) + " bytes) reaches past the end of the file (" +
                        Hex(stub.size()) + " bytes)");
      first_raw = std::min<std::uint64_t>(first_raw, h.RawOffset);
      s.RawEnd = std::max<std::uint64_t>(s.RawEnd, std::uint64_t{h.RawOffset} + h.RawSize);
    }
    // The new section goes after what the loader maps of the others.
    const std::uint32_t extent = SectionExtent(h.VirtualSize, h.RawSize);
    s.VirtualEnd = std::max<std::uint64_t>(s.VirtualEnd, std::uint64_t{h.VirtualAddress} + extent);
    if (resource_rva != 0 && resource_rva >= h.VirtualAddress && resource_rva - h.VirtualAddress < extent)
      s.ResourceFlags = h.Characteristics;
    s.Sections.push_back(h);
  }
  s.NewHeaderAt = table + std::size_t{s.SectionCount} * kSectionHeaderSize;
  const std::uint64_t headers_end = std::min<std::uint64_t>(Get32(stub, s.Optional + kOptHeadersSize), first_raw);
  if (s.NewHeaderAt + kSectionHeaderSize > headers_end)
    throw StubError("has no room in its headers for one more section header");
  for (std::size_t i = 0; i < kSectionHeaderSize; ++i)
    if (stub[s.NewHeaderAt + i] != 0)
      throw StubError("has data where one more section header would go, after its section table");
  const std::uint64_t sections_end = std::max<std::uint64_t>(s.RawEnd, headers_end);

  // Nothing may follow the sections but the string table and a certificate
  // table (which goes).
  std::uint64_t end = sections_end;
  if (string_table != 0) {
    if (string_table < sections_end || std::uint64_t{string_table} + 4 > stub.size())
      throw StubError("damaged: its COFF string table (offset " + Hex(string_table) +
                      ") does not lie between its last section and the end of the file");
    const std::uint32_t length = Get32(stub, string_table);
    if (length < 4 || length > stub.size() - string_table)
      throw StubError("truncated: its COFF string table (offset " + Hex(string_table) + ", " +
                      std::to_string(length) + " bytes) reaches past the end of the file");
    s.StringTable = stub.subspan(string_table, length);
    end = std::uint64_t{string_table} + length;
  }
  const std::optional<DataDirectory> certificate = ReadDataDirectory(stub, kCertificateDirectory);
  if (certificate && certificate->Size != 0) {
    // A signing tool places the table on an 8-byte boundary after the rest.
    if (certificate->Address < end || certificate->Address != AlignUp(end, 8) ||
        std::uint64_t{certificate->Address} + certificate->Size != stub.size())
      throw StubError("damaged: its certificate table (offset " + Hex(certificate->Address) + ", " +
                      std::to_string(certificate->Size) + " bytes) does not fill the end of the file after the sections");
    s.HasCertificate = true;
    end = stub.size();
  }
  if (stub.size() > end)
    throw StubError("has " + std::to_string(stub.size() - end) +
                    " bytes after its last section that no header accounts for");
  // The new section starts on a page boundary in the file, whatever the
  // stub's file alignment: Wine maps a section's bytes straight from the file
  // only when its file offset is a whole number of pages, and reads them into
  // memory otherwise, which for tens of megabytes of payload costs a good
  // part of a second at every start. The stub's own sections are small and
  // may keep 512-byte alignment; this one is the payload.
  s.RawEnd = AlignUp(sections_end, s.SectionAlignment);
  s.SectionsEnd = sections_end;

  // A launcher stub, not a launcher: its own resources, no payload.
  if (!FindResource(s.Resources, ResourceId::FromNumber(kManifestType), ResourceId::FromNumber(kManifestId)))
    throw StubError("has no manifest (resource type 24, ID 1): not a launcher stub");
  const bool has_strings = std::any_of(s.Resources.begin(), s.Resources.end(), [](const ResourceEntry& e) {
    return e.Type == ResourceId::FromNumber(kStringTableType);
  });
  if (!has_strings) throw StubError("has no string table: not a launcher stub");
  for (const ResourceEntry& e : s.Resources) {
    if (e.Type == PayloadRowType() || (e.Type == DigestTableType() && e.Name == DigestTableName()))
      throw StubError("already holds a payload (" + e.Type.ToString() + " resource " + e.Name.ToString() +
                      "): give the stub, not a made launcher");
  }
  return s;
}

// A resource name as the tree keeps it: ResourceId holds names in UTF-8.
std::u16string ToUtf16(const std::string& name) { return Utf8ToUtf16(name, "a resource name"); }

// The order that the loader's binary search expects within one directory:
// names first, in the order of their UTF-16 code units, then numbers.
struct IdOrder {
  bool operator()(const ResourceId& a, const ResourceId& b) const {
    if (a.IsName != b.IsName) return a.IsName;
    if (a.IsName) return ToUtf16(a.Name) < ToUtf16(b.Name);
    return a.Number < b.Number;
  }
};

struct Leaf {
  std::uint32_t CodePage = 0;
  std::span<const std::uint8_t> Data;
};
using LanguageMap = std::map<std::uint16_t, Leaf>;
using NameMap = std::map<ResourceId, LanguageMap, IdOrder>;
using TypeMap = std::map<ResourceId, NameMap, IdOrder>;

// The resource section's bytes for the tree, its RVAs counted from `rva`.
// Layout: the directories (root, then each type's, then each name's), the
// data entries, the name strings, then the data.
std::vector<std::uint8_t> ResourceSection(const TypeMap& tree, std::uint32_t rva) {
  std::size_t directories = 16 + 8 * tree.size();
  std::size_t leaves = 0;
  std::size_t strings = 0;
  const auto string_size = [](const ResourceId& id) { return id.IsName ? 2 + 2 * ToUtf16(id.Name).size() : 0; };
  for (const auto& [type, names] : tree) {
    directories += 16 + 8 * names.size();
    strings += string_size(type);
    for (const auto& [name, languages] : names) {
      directories += 16 + 8 * languages.size();
      strings += string_size(name);
      leaves += languages.size();
    }
  }
  const std::size_t entries_at = directories;
  const std::size_t strings_at = entries_at + 16 * leaves;
  std::size_t data_at = AlignUp(strings_at + strings, kDataAlignment);
  std::size_t size = data_at;
  for (const auto& [type, names] : tree)
    for (const auto& [name, languages] : names)
      for (const auto& [language, leaf] : languages) size = AlignUp(size + leaf.Data.size(), kDataAlignment);
  if (size + rva > 0xFFFFFFFFull) throw std::invalid_argument("the resources do not fit into a 32-bit image");

  std::vector<std::uint8_t> out(size, 0);
  std::size_t next_directory = 0, next_entry = entries_at, next_string = strings_at, next_data = data_at;
  const auto directory = [&](std::size_t count, std::uint16_t named) {
    const std::size_t at = next_directory;
    Put16(out, at + 12, named);
    Put16(out, at + 14, static_cast<std::uint32_t>(count - named));
    next_directory += 16 + 8 * count;
    return at;
  };
  const auto id_field = [&](const ResourceId& id) -> std::uint32_t {
    if (!id.IsName) return id.Number;
    const std::u16string units = ToUtf16(id.Name);
    const std::size_t at = next_string;
    Put16(out, at, static_cast<std::uint32_t>(units.size()));
    for (std::size_t i = 0; i < units.size(); ++i) Put16(out, at + 2 + 2 * i, units[i]);
    next_string += 2 + 2 * units.size();
    return 0x80000000u | static_cast<std::uint32_t>(at);
  };
  const auto named_count = [](const auto& map) {
    return static_cast<std::uint16_t>(std::count_if(map.begin(), map.end(), [](const auto& kv) { return kv.first.IsName; }));
  };

  // Breadth first: the root, every type's directory, every name's directory.
  const std::size_t root = directory(tree.size(), named_count(tree));
  std::vector<std::size_t> type_dirs;
  std::size_t slot = 0;
  for (const auto& [type, names] : tree) {
    const std::size_t at = directory(names.size(), named_count(names));
    Put32(out, root + 16 + 8 * slot, id_field(type));
    Put32(out, root + 16 + 8 * slot + 4, 0x80000000u | static_cast<std::uint32_t>(at));
    type_dirs.push_back(at);
    ++slot;
  }
  std::size_t t = 0;
  for (const auto& [type, names] : tree) {
    std::size_t n = 0;
    for (const auto& [name, languages] : names) {
      const std::size_t at = directory(languages.size(), 0);
      Put32(out, type_dirs[t] + 16 + 8 * n, id_field(name));
      Put32(out, type_dirs[t] + 16 + 8 * n + 4, 0x80000000u | static_cast<std::uint32_t>(at));
      std::size_t l = 0;
      for (const auto& [language, leaf] : languages) {
        Put32(out, at + 16 + 8 * l, language);
        Put32(out, at + 16 + 8 * l + 4, static_cast<std::uint32_t>(next_entry));
        Put32(out, next_entry, static_cast<std::uint32_t>(rva + next_data));
        Put32(out, next_entry + 4, static_cast<std::uint32_t>(leaf.Data.size()));
        Put32(out, next_entry + 8, leaf.CodePage);
        next_entry += 16;
        std::copy(leaf.Data.begin(), leaf.Data.end(), out.begin() + static_cast<std::ptrdiff_t>(next_data));
        next_data = AlignUp(next_data + leaf.Data.size(), kDataAlignment);
        ++l;
      }
      ++n;
    }
    ++t;
  }
  return out;
}

std::string Describe(const ResourceId& type, const ResourceId& name, std::uint16_t language) {
  return type.ToString() + " resource " + name.ToString() + " (language " + std::to_string(language) + ")";
}

}  // namespace

NewResource PayloadRowResource(std::size_t row, std::span<const std::uint8_t> stored) {
  return {PayloadRowType(), PayloadRowName(row), kNeutralLanguage, stored};
}

NewResource DigestTableResource(std::span<const std::uint8_t> table) {
  return {DigestTableType(), DigestTableName(), kNeutralLanguage, table};
}

void CheckStub(std::span<const std::uint8_t> stub) { ReadStub(stub); }

std::uint32_t PeChecksum(std::span<const std::uint8_t> image, std::size_t checksum_offset) {
  std::uint64_t sum = 0;
  const std::size_t words = image.size() / 2;
  for (std::size_t i = 0; i < words; ++i) {
    const std::size_t at = 2 * i;
    if (at >= checksum_offset && at < checksum_offset + 4) continue;
    sum += Get16(image, at);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (image.size() % 2 != 0) {
    sum += image.back();
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + image.size());
}

std::vector<std::uint8_t> MakeLauncherImage(std::span<const std::uint8_t> stub,
                                            const std::vector<NewResource>& added) {
  const StubLayout s = ReadStub(stub);

  TypeMap tree;
  for (const ResourceEntry& e : s.Resources) {
    if (!tree[e.Type][e.Name].emplace(e.Language, Leaf{e.CodePage, e.Data}).second)
      throw StubError("damaged: it holds " + Describe(e.Type, e.Name, e.Language) + " twice");
  }
  for (const NewResource& r : added) {
    if (!tree[r.Type][r.Name].emplace(r.Language, Leaf{0, r.Data}).second)
      throw std::invalid_argument(Describe(r.Type, r.Name, r.Language) + " is there already");
  }

  const std::uint64_t rva = AlignUp(s.VirtualEnd, s.SectionAlignment);
  if (rva > 0xFFFFFFFFull) throw StubError("damaged: its sections reach past 4 GiB");
  const std::vector<std::uint8_t> section = ResourceSection(tree, static_cast<std::uint32_t>(rva));
  const std::uint64_t raw_size = AlignUp(section.size(), s.FileAlignment);
  const std::uint64_t image_size = AlignUp(rva + section.size(), s.SectionAlignment);
  const std::uint64_t string_table_at = s.RawEnd + raw_size;
  const std::uint64_t file_size = string_table_at + s.StringTable.size();
  if (image_size > 0xFFFFFFFFull || file_size > 0xFFFFFFFFull)
    throw std::invalid_argument("the launcher would reach past 4 GiB, more than a 32-bit image can hold");

  // The stub up to the end of its sections, the new section on the next
  // boundary, then the string table.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(file_size), 0);
  std::copy(stub.begin(), stub.begin() + static_cast<std::ptrdiff_t>(s.SectionsEnd), out.begin());
  std::copy(section.begin(), section.end(), out.begin() + static_cast<std::ptrdiff_t>(s.RawEnd));
  std::copy(s.StringTable.begin(), s.StringTable.end(), out.begin() + static_cast<std::ptrdiff_t>(string_table_at));

  const std::size_t h = s.NewHeaderAt;
  static constexpr char kName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  std::copy(kName, kName + 8, out.begin() + static_cast<std::ptrdiff_t>(h));
  Put32(out, h + kSecVirtualSize, static_cast<std::uint32_t>(section.size()));
  Put32(out, h + kSecVirtualAddress, static_cast<std::uint32_t>(rva));
  Put32(out, h + kSecRawSize, static_cast<std::uint32_t>(raw_size));
  Put32(out, h + kSecRawOffset, static_cast<std::uint32_t>(s.RawEnd));
  Put32(out, h + kSecCharacteristics, s.ResourceFlags);

  const std::size_t coff = s.Optional - kCoffHeaderSize;
  Put16(out, coff + kCoffSectionCount, s.SectionCount + 1u);
  if (!s.StringTable.empty()) Put32(out, coff + kCoffSymbolTable, static_cast<std::uint32_t>(string_table_at));
  Put32(out, s.Optional + kOptImageSize, static_cast<std::uint32_t>(image_size));
  Put32(out, s.Optional + kOptInitializedData,
        Get32(out, s.Optional + kOptInitializedData) + static_cast<std::uint32_t>(raw_size));
  Put32(out, s.Optional + kOptDirectories + kDirectoryEntrySize * kResourceDirectory, static_cast<std::uint32_t>(rva));
  Put32(out, s.Optional + kOptDirectories + kDirectoryEntrySize * kResourceDirectory + 4, static_cast<std::uint32_t>(section.size()));
  if (s.HasCertificate) {
    Put32(out, s.Optional + kOptDirectories + kDirectoryEntrySize * kCertificateDirectory, 0);
    Put32(out, s.Optional + kOptDirectories + kDirectoryEntrySize * kCertificateDirectory + 4, 0);
  }
  Put32(out, s.Optional + kOptChecksum, PeChecksum(out, s.Optional + kOptChecksum));
  return out;
}
