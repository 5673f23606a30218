/*
 * Turns a flat list of resources into the bytes of a PE file. BuildTestImage sorts the list into a
 * tree of type, name and language, walks it once to measure where directories, data entries, name
 * strings and data go, and walks it again to write them. Both walks must advance by the same sizes
 * in the same order, or the stored offsets point at the wrong pieces. Numbers are written low byte
 * first through PutLe16 and PutLe32, which tests also use to damage a finished image.
 */
#include <algorithm>
#include <map>
#include <type_traits>

#include "tests/host/pe_image_builder.h"

namespace payload_test {

namespace {

// The section's address in memory differs from its place in the file: RVA 0x1010 is found at file
// offset 0x210.
constexpr std::uint32_t kSectionRva = 0x1000;
// Also where the section starts in the file. The headers end at 0x160 for PE32 and 0x170 for
// PE32+, so they fit in front of it.
constexpr std::uint32_t kFileAlign = 0x200;

// Rounds up, and leaves exact multiples alone: with a = 0x200, 0x201 gives 0x400 and 0x200 stays.
// `a` must not be zero.
std::size_t Align(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

// Named entries first, sorted by name, then numbered ones by number, as
// Windows expects.
struct IdLess {
  bool operator()(const ResourceId& a, const ResourceId& b) const {
    if (a.IsName != b.IsName) return a.IsName;
    return a.IsName ? a.Name < b.Name : a.Number < b.Number;
  }
};

}  // namespace

// Overwrites in place and doesn't grow the vector; at() throws std::out_of_range when the field
// would reach past the end.
void PutLe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  PutLe16(b, at, static_cast<std::uint16_t>(v));
  PutLe16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t Le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

TestResource NamedResource(const std::string& type, const std::string& name, std::uint16_t language,
                           std::vector<std::uint8_t> data) {
  return {ResourceId::FromName(type), ResourceId::FromName(name), language, std::move(data)};
}

TestResource StringTableBlock(std::uint16_t first_id, const std::vector<std::string>& strings,
                              std::uint16_t language) {
  std::vector<std::uint8_t> data;
  // The slot of the first string: 65438 % 16 is 14, so two strings fill slots 14 and 15. A third
  // one would fall outside the block and be left out.
  const unsigned start = first_id % 16u;
  for (unsigned i = 0; i < 16; ++i) {
    const std::string s = i >= start && i - start < strings.size() ? strings[i - start] : std::string();
    // Each slot is a 16-bit length and then that many UTF-16 units. An empty slot is just two zero
    // bytes, yet it must be there, since readers find a string by counting slots.
    data.push_back(static_cast<std::uint8_t>(s.size()));
    data.push_back(static_cast<std::uint8_t>(s.size() >> 8));
    for (char c : s) {
      data.push_back(static_cast<std::uint8_t>(c));
      data.push_back(0);
    }
  }
  // Blocks are numbered from 1: ID 65438 belongs to block 65438 / 16 + 1 = 4090.
  return {ResourceId::FromNumber(6), ResourceId::FromNumber(static_cast<std::uint16_t>(first_id / 16 + 1)),
          language, std::move(data)};
}

TestImage BuildTestImage(const std::vector<TestResource>& resources, bool pe32_plus) {
  using Langs = std::map<std::uint16_t, const TestResource*>;
  using Names = std::map<ResourceId, Langs, IdLess>;
  std::map<ResourceId, Names, IdLess> tree;
  // The tree points into the caller's list and copies no data. If type, name and language all
  // repeat, the later resource replaces the earlier one.
  for (const TestResource& r : resources) tree[r.Type][r.Name][r.Language] = &r;

  // Directories first, then the data entries, the name strings and the data.
  std::size_t dirs = 16 + 8 * tree.size();
  std::size_t leaves = 0;
  std::vector<std::string> names;
  for (const auto& [type, by_name] : tree) {
    if (type.IsName) names.push_back(type.Name);
    // A directory is a 16-byte header and 8 bytes per entry. Three types, four names and five
    // languages, for instance, take 40 + 80 + 104 = 224 bytes, so the data entries start at 224
    // and the strings at 304.
    dirs += 16 + 8 * by_name.size();
    for (const auto& [name, langs] : by_name) {
      if (name.IsName) names.push_back(name.Name);
      dirs += 16 + 8 * langs.size();
      leaves += langs.size();
    }
  }
  const std::size_t entries_at = dirs;
  std::size_t strings_at = entries_at + 16 * leaves;
  std::map<std::string, std::size_t> string_offset;
  std::size_t at = strings_at;
  // A name used more than once is stored once; `at` moves on only when the name is new, by its
  // 2-byte length and 2 bytes per character.
  for (const std::string& n : names)
    if (string_offset.emplace(n, at).second) at += 2 + 2 * n.size();
  std::size_t data_at = Align(at, 4);
  std::size_t section_size = data_at;
  // Each size is rounded to 4 separately, so the total doesn't depend on the order, though this
  // loop follows the list and the writing follows the tree.
  for (const TestResource& r : resources) section_size = Align(section_size + r.Data.size(), 4);

  TestImage img;
  const std::size_t optional_size = pe32_plus ? 240 : 224;
  img.PeOffset = 0x40;
  img.OptionalHeaderOffset = img.PeOffset + 24;
  img.SectionTableOffset = img.OptionalHeaderOffset + optional_size;
  img.ResourceOffset = kFileAlign;
  img.ResourceRva = kSectionRva;
  std::vector<std::uint8_t>& b = img.Bytes;
  // Fields not written below stay zero, among them the two bytes that complete the "PE\0\0"
  // signature.
  b.assign(kFileAlign + Align(section_size, kFileAlign), 0);

  b[0] = 'M';
  b[1] = 'Z';
  PutLe32(b, 0x3C, static_cast<std::uint32_t>(img.PeOffset));
  b[img.PeOffset] = 'P';
  b[img.PeOffset + 1] = 'E';
  PutLe16(b, img.PeOffset + 4, pe32_plus ? 0x8664 : 0x14C);
  PutLe16(b, img.PeOffset + 6, 1);
  PutLe16(b, img.PeOffset + 20, static_cast<std::uint16_t>(optional_size));
  PutLe16(b, img.PeOffset + 22, 0x0102);
  const std::size_t opt = img.OptionalHeaderOffset;
  PutLe16(b, opt, pe32_plus ? 0x20B : 0x10B);
  // The data directories begin at 96 or 112, right after their count. The resource directory is
  // number 2 at 8 bytes each, hence 2 * 8.
  const std::size_t directories = opt + (pe32_plus ? 112 : 96);
  PutLe32(b, directories - 4, 16);
  PutLe32(b, directories + 2 * 8, kSectionRva);
  PutLe32(b, directories + 2 * 8 + 4, static_cast<std::uint32_t>(section_size));
  const std::size_t sec = img.SectionTableOffset;
  const char name[8] = {'.', 'r', 's', 'r', 'c'};
  for (int i = 0; i < 8; ++i) b[sec + i] = static_cast<std::uint8_t>(name[i]);
  PutLe32(b, sec + 8, static_cast<std::uint32_t>(section_size));
  PutLe32(b, sec + 12, kSectionRva);
  PutLe32(b, sec + 16, static_cast<std::uint32_t>(Align(section_size, kFileAlign)));
  PutLe32(b, sec + 20, kFileAlign);

  const std::size_t base = img.ResourceOffset;
  // The high bit tells a string offset from a plain number. Offsets in the tree count from the
  // start of the section.
  const auto id_field = [&](const ResourceId& id) -> std::uint32_t {
    return id.IsName ? 0x80000000u | static_cast<std::uint32_t>(string_offset.at(id.Name)) : id.Number;
  };
  const auto put_dir = [&](std::size_t off, const auto& children) {
    std::uint16_t named = 0, numbered = 0;
    for (const auto& child : children) {
      // Language keys are plain integers without IsName, so that branch must not even be compiled
      // for them.
      if constexpr (std::is_same_v<std::decay_t<decltype(child.first)>, ResourceId>)
        (child.first.IsName ? named : numbered)++;
      else
        numbered++;
    }
    PutLe16(b, base + off + 12, named);
    PutLe16(b, base + off + 14, numbered);
  };
  // Directories are handed out depth first: a type's own, then those of its names, then the next
  // type's.
  std::size_t next_dir = 16 + 8 * tree.size();
  std::size_t next_entry = entries_at;
  std::size_t next_data = data_at;
  put_dir(0, tree);
  std::size_t type_slot = 16;
  for (const auto& [type, by_name] : tree) {
    const std::size_t type_dir = next_dir;
    next_dir += 16 + 8 * by_name.size();
    PutLe32(b, base + type_slot, id_field(type));
    PutLe32(b, base + type_slot + 4, 0x80000000u | static_cast<std::uint32_t>(type_dir));
    type_slot += 8;
    put_dir(type_dir, by_name);
    std::size_t name_slot = type_dir + 16;
    for (const auto& [rname, langs] : by_name) {
      const std::size_t name_dir = next_dir;
      next_dir += 16 + 8 * langs.size();
      PutLe32(b, base + name_slot, id_field(rname));
      PutLe32(b, base + name_slot + 4, 0x80000000u | static_cast<std::uint32_t>(name_dir));
      name_slot += 8;
      put_dir(name_dir, langs);
      std::size_t lang_slot = name_dir + 16;
      for (const auto& [lang, r] : langs) {
        PutLe32(b, base + lang_slot, lang);
        // The clear high bit marks a data entry; the two levels above set it to mark a
        // subdirectory.
        PutLe32(b, base + lang_slot + 4, static_cast<std::uint32_t>(next_entry));
        lang_slot += 8;
        img.DataEntryOffsets.push_back(base + next_entry);
        // Unlike the offsets in the directories, this is an RVA, so the section's address is
        // added.
        PutLe32(b, base + next_entry, static_cast<std::uint32_t>(kSectionRva + next_data));
        PutLe32(b, base + next_entry + 4, static_cast<std::uint32_t>(r->Data.size()));
        next_entry += 16;
        std::copy(r->Data.begin(), r->Data.end(), b.begin() + static_cast<std::ptrdiff_t>(base + next_data));
        next_data = Align(next_data + r->Data.size(), 4);
      }
    }
  }
  for (const auto& [n, off] : string_offset) {
    PutLe16(b, base + off, static_cast<std::uint16_t>(n.size()));
    // The cast through uint8_t keeps a character above 0x7F from being sign-extended into 0xFFxx.
    for (std::size_t i = 0; i < n.size(); ++i) PutLe16(b, base + off + 2 + 2 * i, static_cast<std::uint8_t>(n[i]));
  }
  return img;
}

}  // namespace payload_test
