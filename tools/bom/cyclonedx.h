// A launcher's bill of materials in CycloneDX JSON: what hzl make-launcher
// writes beside every launcher and hzl sbom writes for any launcher. The
// launcher is the described component (metadata.component); its components
// are the stub (the launcher's code, with what its build linked in
// statically) and the 24 payload rows. Every digest is SHA-256.
//
// The text depends on nothing but the facts given: keys in a fixed order, no
// time unless one is given (SOURCE_DATE_EPOCH), and a serial number that is a
// name-based UUID of the rest of the text, so that the same launcher from the
// same inputs has the same bill, byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The CycloneDX version written: the newest for which the official schema
// package (@cyclonedx/cyclonedx-library, res/schema) has a JSON schema. The
// tests validate against that schema and check that it is the newest.
inline constexpr char kCycloneDxVersion[] = "1.7";

// Something the stub carries statically (the C and C++ runtimes, xxHash), as
// the stub's build recorded it.
struct BomPart {
  std::string Name;
  std::string Version;
  std::string License;  // an SPDX licence expression
  std::string Purl;     // the package it came from; may be empty
  std::string Description;
};

// What the stub's build recorded beside it (`<stub>.components`): the
// project version that built it and its static parts.
struct StubRecord {
  std::string Version;
  std::vector<BomPart> Parts;
};

// Reads a stub record: lines of fields separated by tabs,
//   stub  VERSION
//   part  NAME  VERSION  LICENCE  PURL  DESCRIPTION
// with lines that start with "#" and blank lines ignored. Throws
// std::runtime_error naming `name` and the line for anything else.
StubRecord ParseStubRecord(std::string_view text, const std::string& name);

struct BomStub {
  // Whether the launcher is known to be this stub filled; otherwise nothing
  // below is known.
  bool Known = false;
  std::string Version;  // empty: not recorded
  std::uint64_t Size = 0;
  std::string Sha256;
  std::string Xxh128;  // as hzl --version and xxh128sum show it
  bool PartsRecorded = false;
  std::vector<BomPart> Parts;
};

// One payload row (Row counts from 0): what the launcher carries and the file
// it was made from (for a packed row, what it unpacks to).
struct BomRow {
  std::size_t Row = 0;
  std::uint64_t StoredSize = 0;
  std::string StoredSha256;
  std::optional<std::string> SourceName;  // not recorded in a launcher
  std::uint64_t SourceSize = 0;
  std::string SourceSha256;
};

struct LauncherBom {
  std::string Name;  // the launcher's file name
  std::uint64_t Size = 0;
  std::string Sha256;
  std::string Signature;  // who signed it, as hzl list says; empty: unsigned
  BomStub Stub;
  std::vector<BomRow> Rows;  // in table order
  std::string ToolVersion;   // hzl's
  std::optional<std::int64_t> Time;  // seconds since 1970, UTC
};

std::string CycloneDxJson(const LauncherBom& bom);

// A name-based UUID (RFC 9562, version 8, from SHA-256 over the namespace's
// 16 bytes and `name`), as "xxxxxxxx-xxxx-8xxx-yxxx-xxxxxxxxxxxx". A bill's
// serial number is that of its own text in the URL namespace.
using UuidBytes = std::array<std::uint8_t, 16>;
inline constexpr UuidBytes kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                            0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
std::string NameBasedUuid(const UuidBytes& name_space, std::span<const std::uint8_t> name);

// "2023-11-14T22:13:20Z". Throws std::out_of_range outside the years 1970
// to 9999.
std::string UtcTime(std::int64_t seconds);
