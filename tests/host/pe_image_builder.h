// Builds small Windows executables in memory for the tests of the resource
// reader: a PE32 (or PE32+) image with one ".rsrc" section that holds the
// given resources, laid out as a linker lays them out. The offsets of the
// pieces are returned, so that a test can damage exactly one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/launcher_reader/pe_resources.h"

namespace payload_test {

struct TestResource {
  ResourceId Type;
  ResourceId Name;
  std::uint16_t Language = 0;
  std::vector<std::uint8_t> Data;
};

struct TestImage {
  std::vector<std::uint8_t> Bytes;
  std::size_t PeOffset = 0;             // of the "PE\0\0" signature
  std::size_t OptionalHeaderOffset = 0;
  std::size_t SectionTableOffset = 0;
  std::size_t ResourceOffset = 0;       // file offset of the resource directory
  std::uint32_t ResourceRva = 0;
  std::vector<std::size_t> DataEntryOffsets;  // file offsets, one per resource in tree order
};

TestImage BuildTestImage(const std::vector<TestResource>& resources, bool pe32_plus = false);

// A resource of a named type, e.g. FILE/TEST1.
TestResource NamedResource(const std::string& type, const std::string& name, std::uint16_t language,
                           std::vector<std::uint8_t> data);

// A string table block (type 6) holding `strings` at their IDs (all in one
// block of 16).
TestResource StringTableBlock(std::uint16_t first_id, const std::vector<std::string>& strings,
                              std::uint16_t language);

// Little-endian writes into a byte vector.
void PutLe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v);
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v);
std::uint32_t Le32At(const std::vector<std::uint8_t>& b, std::size_t at);

}  // namespace payload_test
