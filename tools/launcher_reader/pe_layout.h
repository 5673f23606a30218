// Where the fields of a PE image's headers lie, as the PE/COFF format fixes
// them, and the rules that the reader (pe_resources) and the writer
// (launcher_writer) must agree on: a section's extent in memory, and how an
// offset is shown in a message. Offsets count from the start of the header
// they belong to; the optional header's are those of PE32 (32-bit images,
// which launchers are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pe_layout {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kPeOffsetField = 0x3C;  // in the DOS header: where "PE\0\0" stands
constexpr std::uint32_t kPeSignature = 0x00004550;

// The COFF header, after the signature.
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kCoffMachine = 0;
constexpr std::size_t kCoffSectionCount = 2;
constexpr std::size_t kCoffSymbolTable = 8;
constexpr std::size_t kCoffSymbolCount = 12;
constexpr std::size_t kCoffOptionalSize = 16;
constexpr std::uint16_t kMachineI386 = 0x14C;

// The optional header.
constexpr std::size_t kOptMagic = 0;
constexpr std::size_t kOptInitializedData = 8;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptFileAlignment = 36;
constexpr std::size_t kOptImageSize = 56;
constexpr std::size_t kOptHeadersSize = 60;
constexpr std::size_t kOptChecksum = 64;
constexpr std::size_t kOptDirectoryCount = 92;
constexpr std::size_t kOptDirectories = 96;
constexpr std::size_t kOptDirectoriesPe32Plus = 112;  // the same list in a 64-bit image
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;

// The data directories: 8 bytes each (address, size).
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kCertificateDirectory = 4;

// A section header.
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSecVirtualSize = 8;
constexpr std::size_t kSecVirtualAddress = 12;
constexpr std::size_t kSecRawSize = 16;
constexpr std::size_t kSecRawOffset = 20;
constexpr std::size_t kSecCharacteristics = 36;

// How many bytes of the address space a section covers from its
// VirtualAddress, as the Windows loader maps it: VirtualSize bytes (rounded
// up to SectionAlignment, zero-filled past what the file holds), of which it
// reads min(SizeOfRawData, VirtualSize) from the file; a VirtualSize of 0
// means SizeOfRawData. SizeOfRawData beyond VirtualSize is file padding that
// is never mapped, so neither an RVA there nor a new section's place may
// count it.
constexpr std::uint32_t SectionExtent(std::uint32_t virtual_size, std::uint32_t raw_size) {
  return virtual_size != 0 ? virtual_size : raw_size;
}

// An offset, address or size as messages show it: "0x1A2B".
inline std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace pe_layout
