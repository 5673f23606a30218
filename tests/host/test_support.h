// Shared helpers of the host tests: bit strings, containers, files, hashes,
// generated data, and a byte source and sink for the decoder that record how
// they are used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Packs a string of '0' and '1' (other characters are ignored, for
// readability) into bytes, first bit in the most significant place; the last
// byte is padded with zero bits.
Bytes PackBits(std::string_view bits);

// "!HZL", the size as a little-endian field, then the stream.
Bytes MakeContainer(std::int32_t declared_size, std::span<const std::uint8_t> stream);

std::string Sha256Hex(std::span<const std::uint8_t> data);

// The path of tests/data/NAME, and its whole content.
std::string DataPath(std::string_view name);
Bytes ReadFixture(std::string_view name);

// Whole files; throw std::runtime_error naming the file when that fails.
Bytes ReadFileBytes(const std::filesystem::path& path);
std::string ReadFileText(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// A fresh folder that is removed with everything in it at the end of a test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  // Names of the entries, sorted: shows left-over temporary files.
  std::vector<std::string> Entries() const;
  // Copies tests/data/NAME into the folder and returns the copy's path. The
  // decode driver opens its input with no sharing, as the launcher does, so a
  // test that hands it a shared fixture would fail while another test process
  // reads the same fixture.
  std::string CopyFixture(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// A case of a parameterised test: a file of tests/data and what the test
// expects of it. It prints as the file's name, which ctest shows as the
// case's name.
struct FixtureCase {
  const char* fixture;
  const char* expected;
};
void PrintTo(const FixtureCase& c, std::ostream* out);

// Generated inputs of the kinds that stress different parts of the encoder.
enum class DataKind {
  kZeros,     // all 0x00: one long run of copies at distance 1
  kRepeated,  // one byte other than zero and space
  kSpaces,    // the byte the window starts with: copies into the initial spaces
  kRandom,    // incompressible: literals only
  kText,      // English text (slices of the gpl3 fixture, repeated)
  kBinary,    // a 32-bit Windows DLL (slices of the msrle32 fixture)
  kMixed,     // short runs, text, random bytes and repeats at every distance
};

const char* DataKindName(DataKind kind);

// `size` bytes of the given kind; `seed` varies the random parts.
Bytes MakeData(DataKind kind, std::size_t size, std::uint32_t seed = 1);

// A decoder source that serves a byte string and then moves nothing, and a
// sink that collects what it is given, both counting their calls. The decoder
// takes plain procedures, so they work on one shared record.
struct RecordedIo {
  Bytes input;
  std::size_t next = 0;
  std::size_t source_calls = 0;
  std::size_t source_calls_past_end = 0;
  std::size_t bad_counts = 0;  // calls with a count other than 1
  Bytes output;
  std::size_t sink_calls = 0;
  // When set, the source (or sink) throws on call number n (1-based).
  std::size_t throw_on_source_call = 0;
  std::size_t throw_on_sink_call = 0;
};
extern RecordedIo Recorded;
void ResetRecorded(Bytes input);
void RecordingSource(void* buffer, std::uint16_t count, std::uint16_t& actual);
void RecordingSink(void* buffer, std::uint16_t count, std::uint16_t& actual);
