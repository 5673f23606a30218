/*
 * Turns the bytes of a PE image into a section table, a data directory entry or a flat list of
 * resources. ReadHeaders follows the chain from the DOS header to the section table, and the
 * functions that take a whole image start with it. ReadResources then finds the section that holds
 * the resource directory and hands its bytes to ResourceWalker, which descends through type, name
 * and language and adds one entry per leaf. Directories, name strings and data entries are found
 * by offsets from the start of the tree, but the data itself by an RVA that goes through the
 * section table.
 */
#include "tools/launcher_reader/pe_resources.h"

#include <cstdio>
#include <set>

#include "base/little_endian.h"
#include "tools/launcher_reader/pe_layout.h"
#include "tools/launcher_reader/utf8.h"

namespace {

using namespace pe_layout;

// Layout of the resource tree (sizes in bytes), as the PE/COFF format fixes it.
constexpr std::size_t kResourceDirectorySize = 16;
constexpr std::size_t kResourceEntrySize = 8;
constexpr std::size_t kResourceDataEntrySize = 16;
// In an entry's first field this bit marks a name string, in its second a subdirectory; the other
// 31 bits are then an offset in the tree.
constexpr std::uint32_t kHighBit = 0x80000000u;
// Type, name, language: the tree has exactly three levels.
constexpr int kLanguageLevel = 2;

// Bounds-checked little-endian reads from one byte range; `what` names the
// structure in the error.
class Bytes {
 public:
  Bytes(std::span<const std::uint8_t> bytes, std::string range) : bytes_(bytes), range_(std::move(range)) {}

  // Comparing `size` with what is left after `offset` avoids a sum that could wrap, and the first
  // test keeps the subtraction from going below zero. In a range of 100 bytes, offset 96 with size
  // 4 passes and with size 5 throws; offset 100 with size 0 passes.
  void Need(std::uint64_t offset, std::uint64_t size, const std::string& what) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
      throw PeFormatError(what + " at offset " + Hex(offset) + " (" + std::to_string(size) +
                          " bytes) reaches past the end of " + range_ + " (" + Hex(bytes_.size()) +
                          " bytes)");
  }
  std::uint16_t U16(std::uint64_t offset, const std::string& what) const {
    Need(offset, 2, what);
    return ReadLe16(bytes_.data() + offset);
  }
  std::uint32_t U32(std::uint64_t offset, const std::string& what) const {
    Need(offset, 4, what);
    return ReadLe32(bytes_.data() + offset);
  }
  std::span<const std::uint8_t> Slice(std::uint64_t offset, std::uint64_t size,
                                      const std::string& what) const {
    Need(offset, size, what);
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::string range_;
};

}  // namespace

std::string Utf16ToUtf8(std::span<const std::uint8_t> units) {
  std::string out;
  ForEachUtf16Char(
      units.size() / 2, [&](std::size_t i) { return ReadLe16(units.data() + 2 * i); },
      [&](std::uint32_t c) { AppendUtf8(out, c); });
  return out;
}

namespace {

// Good for one Walk: it moves the entries out and leaves visited_ filled, so a second call would
// throw at the root. The Bytes object given as `file` is kept by reference and must outlive the
// walker.
class ResourceWalker {
 public:
  ResourceWalker(const Bytes& file, std::vector<PeSection> sections, std::span<const std::uint8_t> tree)
      : file_(file), sections_(std::move(sections)), tree_(tree, "the resource section") {}

  std::vector<ResourceEntry> Walk() {
    WalkDirectory(0, 0, {}, {});
    return std::move(entries_);
  }

 private:
  // Maps an RVA range onto the bytes of the file that hold it.
  std::span<const std::uint8_t> MapRva(std::uint32_t rva, std::uint32_t size, const std::string& what) const {
    if (size == 0) return {};  // an empty resource may point just past its section
    for (const PeSection& s : sections_) {
      const std::uint64_t extent = SectionExtent(s.VirtualSize, s.RawSize);
      // The first test keeps the unsigned subtraction from wrapping for an RVA below the section.
      if (rva < s.VirtualAddress || rva - s.VirtualAddress >= extent) continue;
      const std::uint64_t start = rva - s.VirtualAddress;
      // Memory past RawSize has no bytes in the file to point at, so the whole range must lie
      // within it. For a section at RVA 0x1000 with RawOffset 0x400 and RawSize 0x200, RVA 0x1180
      // with 0x80 bytes just fits and starts at file offset 0x580.
      if (start + size > s.RawSize)
        throw PeFormatError(what + " (RVA " + Hex(rva) + ", " + std::to_string(size) +
                            " bytes) reaches past the section's data in the file");
      // RawOffset is only a claim of the section header until Slice checks it against the real
      // file size.
      return file_.Slice(std::uint64_t{s.RawOffset} + start, size, what);
    }
    throw PeFormatError(what + " (RVA " + Hex(rva) + ") lies in no section");
  }

  // A plain number keeps its low 16 bits. A field of 0x80000120 means a string at tree offset
  // 0x120: a 16-bit length there, then the characters from 0x122.
  ResourceId ReadId(std::uint32_t field, int level) const {
    if ((field & kHighBit) == 0) return ResourceId::FromNumber(static_cast<std::uint16_t>(field));
    const std::uint32_t offset = field & ~kHighBit;
    const std::string what = "resource name string";
    const std::uint16_t length = tree_.U16(offset, what);
    if (level == kLanguageLevel) throw PeFormatError("resource language at level 3 is a name, not a number");
    // The length counts UTF-16 units, hence twice as many bytes.
    return ResourceId::FromName(Utf16ToUtf8(tree_.Slice(std::uint64_t{offset} + 2, 2ull * length, what)));
  }

  // Calls itself once per subdirectory. `type` and `name` are empty at the root and are filled in
  // on the way down, so a leaf at level 2 knows its full path.
  void WalkDirectory(std::uint32_t offset, int level, const ResourceId& type, const ResourceId& name) {
    const std::string what = "resource directory";
    tree_.Need(offset, kResourceDirectorySize, what);
    // A well-formed tree reaches every directory once; a second visit means a
    // loop or a shared subtree that could multiply the work without bound.
    if (!visited_.insert(offset).second)
      throw PeFormatError("resource directory at offset " + Hex(offset) + " is referenced twice");
    // Entries with names and entries with numbers are counted separately but stand in one array,
    // so one loop reads both.
    const std::uint32_t count = std::uint32_t{tree_.U16(offset + 12, what)} + tree_.U16(offset + 14, what);
    // Checking the whole array first makes a count that is too large fail before any entry is
    // followed.
    tree_.Need(std::uint64_t{offset} + kResourceDirectorySize, std::uint64_t{count} * kResourceEntrySize,
               "resource directory entries");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t entry = std::uint64_t{offset} + kResourceDirectorySize + i * kResourceEntrySize;
      const ResourceId id = ReadId(tree_.U32(entry, what), level);
      const std::uint32_t target = tree_.U32(entry + 4, what);
      if (target & kHighBit) {
        // This limit also bounds the recursion to three levels, whatever the file says.
        if (level == kLanguageLevel)
          throw PeFormatError("resource tree is deeper than type, name and language");
        WalkDirectory(target & ~kHighBit, level + 1, level == 0 ? id : type, level == 1 ? id : name);
      } else {
        if (level != kLanguageLevel)
          throw PeFormatError("resource data entry at offset " + Hex(target) + " stands at level " +
                              std::to_string(level + 1) + " instead of the language level");
        // At this level ReadId has refused names, so id.Number is the language.
        ReadDataEntry(target, type, name, id.Number);
      }
    }
  }

  void ReadDataEntry(std::uint32_t offset, const ResourceId& type, const ResourceId& name,
                     std::uint16_t language) {
    const std::string what = "resource data entry";
    tree_.Need(offset, kResourceDataEntrySize, what);
    const std::uint32_t rva = tree_.U32(offset, what);
    const std::uint32_t size = tree_.U32(offset + 4, what);
    ResourceEntry e;
    e.Type = type;
    e.Name = name;
    e.Language = language;
    e.CodePage = tree_.U32(offset + 8, what);
    // The data may lie in another section than the tree, so it is looked up in the whole file and
    // not in tree_.
    e.Data = MapRva(rva, size, "data of resource " + type.ToString() + "/" + name.ToString());
    entries_.push_back(std::move(e));
  }

  const Bytes& file_;
  std::vector<PeSection> sections_;
  Bytes tree_;
  // Offsets of directories only; two entries may still lead to the same data entry, and each then
  // gives its own ResourceEntry.
  std::set<std::uint32_t> visited_;
  std::vector<ResourceEntry> entries_;
};

}  // namespace

std::string ResourceId::ToString() const { return IsName ? Name : "#" + std::to_string(Number); }

namespace {

// What ReadResources and ReadDataDirectory need of the headers.
struct Headers {
  PeSectionTable Table;
  std::uint64_t Optional = 0;     // file offset of the optional header
  std::uint16_t OptionalSize = 0;
  std::uint64_t Directories = 0;  // offset of the data directories in the optional header
  std::uint32_t DirectoryCount = 0;
};

Headers ReadHeaders(const Bytes& file, std::span<const std::uint8_t> image) {
  // The size test must come first, since the two bytes after it are read without a check of their
  // own.
  if (image.size() < kDosHeaderSize || image[0] != 'M' || image[1] != 'Z')
    throw PeFormatError("not a Windows executable (no \"MZ\" header)");
  const std::uint32_t pe = file.U32(kPeOffsetField, "PE header offset");
  // Covers the signature as well as the COFF header, which is why the signature can be read
  // directly below.
  file.Need(pe, 4 + kCoffHeaderSize, "PE header");
  if (ReadLe32(image.data() + pe) != kPeSignature)
    throw PeFormatError("not a Windows executable (no \"PE\" signature at " + Hex(pe) + ")");

  Headers h;
  const std::uint64_t coff = std::uint64_t{pe} + 4;
  const std::uint16_t section_count = file.U16(coff + kCoffSectionCount, "COFF header");
  h.OptionalSize = file.U16(coff + kCoffOptionalSize, "COFF header");
  h.Optional = coff + kCoffHeaderSize;
  const std::uint16_t magic = file.U16(h.Optional + kOptMagic, "optional header");
  if (magic == kPe32Magic) {
    h.Directories = kOptDirectories;
  } else if (magic == kPe32PlusMagic) {
    h.Directories = kOptDirectoriesPe32Plus;
  } else {
    throw PeFormatError("optional header has the unknown magic " + Hex(magic));
  }
  // The count is the 32-bit field right before the list: offset 92 in PE32, 108 in PE32+.
  h.DirectoryCount = file.U32(h.Optional + h.Directories - 4, "optional header");

  // The declared size, not the magic, places the section table. With the PE header at 0x80, the
  // optional header is at 0x98, and a size of 0xE0 puts the table at 0x178.
  h.Table.At = h.Optional + h.OptionalSize;
  file.Need(h.Table.At, std::uint64_t{section_count} * kSectionHeaderSize, "section table");
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = h.Table.At + std::uint64_t{i} * kSectionHeaderSize;
    h.Table.Sections.push_back({at, file.U32(at + kSecVirtualSize, "section table"),
                                file.U32(at + kSecVirtualAddress, "section table"),
                                file.U32(at + kSecRawSize, "section table"), file.U32(at + kSecRawOffset, "section table"),
                                file.U32(at + kSecCharacteristics, "section table")});
  }
  return h;
}

// The entry `index` of the data directories, or nothing when the header
// declares fewer.
std::optional<DataDirectory> ReadDirectoryEntry(const Bytes& file, const Headers& h, std::uint32_t index) {
  if (h.DirectoryCount <= index) return std::nullopt;
  const std::uint64_t entry = h.Directories + std::uint64_t{index} * kDirectoryEntrySize;
  // Keeps the entry inside the optional header, as the bytes after it are section headers. Entry 2
  // of a PE32 image lies at 96 + 16 = 112 and needs a size of at least 120.
  if (entry + 8 > h.OptionalSize)
    throw PeFormatError("optional header is too short for the data directories it declares");
  return DataDirectory{file.U32(h.Optional + entry, "data directory entry"),
                       file.U32(h.Optional + entry + 4, "data directory entry")};
}

}  // namespace

std::optional<DataDirectory> ReadDataDirectory(std::span<const std::uint8_t> image, std::uint32_t index) {
  const Bytes file(image, "the file");
  return ReadDirectoryEntry(file, ReadHeaders(file, image), index);
}

PeSectionTable ReadSectionTable(std::span<const std::uint8_t> image) {
  const Bytes file(image, "the file");
  return ReadHeaders(file, image).Table;
}

std::vector<ResourceEntry> ReadResources(std::span<const std::uint8_t> image) {
  const Bytes file(image, "the file");
  Headers headers = ReadHeaders(file, image);
  std::vector<PeSection>& sections = headers.Table.Sections;
  const std::optional<DataDirectory> directory = ReadDirectoryEntry(file, headers, kResourceDirectory);
  if (!directory) return {};
  const std::uint32_t rva = directory->Address;
  const std::uint32_t size = directory->Size;
  // A directory entry that is present but zero counts as having no resources, like a missing one.
  // Beyond this test the declared size is not used: the section's data sets the limit of the tree.
  if (rva == 0 || size == 0) return {};

  // Offsets inside the tree count from the start of the resource directory
  // and may reach to the end of the section's data that the file holds.
  for (const PeSection& s : sections) {
    const std::uint64_t extent = SectionExtent(s.VirtualSize, s.RawSize);
    if (rva < s.VirtualAddress || rva - s.VirtualAddress >= extent) continue;
    const std::uint64_t start = rva - s.VirtualAddress;
    // The address is mapped but falls in the zero-filled part, for which the file holds nothing.
    if (start >= s.RawSize)
      throw PeFormatError("resource directory (RVA " + Hex(rva) + ") lies beyond its section's data");
    std::uint64_t available = s.RawSize - start;
    const std::uint64_t in_file = std::uint64_t{s.RawOffset} + start;
    // Must stand before the next step, where the same difference would wrap.
    if (in_file > image.size())
      throw PeFormatError("resource section starts at offset " + Hex(in_file) + ", beyond the end of the file (" +
                          Hex(image.size()) + "): the file is truncated");
    // A file cut off inside the section is not refused here. If 0x300 bytes should follow but
    // 0x200 do, the tree gets 0x200, and a structure that reaches further throws when it is read.
    if (available > image.size() - in_file) available = image.size() - in_file;
    // Moving the table while looping over it works only because the function returns right after;
    // `s` and `sections` must not be used below this line.
    ResourceWalker walker(file, std::move(sections),
                          image.subspan(static_cast<std::size_t>(in_file), static_cast<std::size_t>(available)));
    return walker.Walk();
  }
  throw PeFormatError("resource directory (RVA " + Hex(rva) + ") lies in no section");
}

// Names are compared exactly, including case. The pointer leads into `resources` and holds only as
// long as that vector is neither changed nor destroyed. Language 0 is a real value to match, so
// only a negative one means any.
const ResourceEntry* FindResource(const std::vector<ResourceEntry>& resources, const ResourceId& type,
                                  const ResourceId& name, int language) {
  for (const ResourceEntry& e : resources)
    if (e.Type == type && e.Name == name && (language < 0 || e.Language == language)) return &e;
  return nullptr;
}
