// A checked reader of DER, the encoding of the certificates and signatures
// that an Authenticode signature carries. It reads one level at a time from a
// byte range it never leaves: every length is checked against what is left
// before a value is handed out, and anything that is not DER (an indefinite
// length, a tag number of more than five bits, a length longer than it needs
// to be) ends in DerError with a message that says what and where. Nothing
// recurses, so a deep nesting costs no stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

class DerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The identifier octets this project reads (class, constructed bit, number).
namespace der {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kUtf8String = 0x0C;
inline constexpr std::uint8_t kPrintableString = 0x13;
inline constexpr std::uint8_t kTeletexString = 0x14;
inline constexpr std::uint8_t kIa5String = 0x16;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kUniversalString = 0x1C;
inline constexpr std::uint8_t kBmpString = 0x1E;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
// [n] with the constructed bit, as EXPLICIT tags and IMPLICIT SETs use it.
constexpr std::uint8_t ContextConstructed(unsigned n) {
  return static_cast<std::uint8_t>(0xA0 | n);
}
}  // namespace der

// One value: its identifier octet, its content, and the whole encoding
// (identifier, length and content), all pointing into the reader's range.
struct DerValue {
  std::uint8_t Tag = 0;
  std::span<const std::uint8_t> Content;
  std::span<const std::uint8_t> Encoding;
};

class DerReader {
 public:
  // `what` names the range in messages ("the signature", ...).
  DerReader(std::span<const std::uint8_t> bytes, std::string what);
  // The content of `value` as a range of its own, named `what`.
  DerReader(const DerValue& value, std::string what);

  bool AtEnd() const { return offset_ == bytes_.size(); }
  // The tag of the next value; throws at the end of the range.
  std::uint8_t PeekTag() const;

  // The next value, whatever its tag; `field` names it in messages.
  DerValue Read(std::string_view field);
  // The next value, which must have `tag`.
  DerValue Expect(std::uint8_t tag, std::string_view field);
  // The next value if it has `tag`, else nothing (and nothing is read).
  std::optional<DerValue> ReadOptional(std::uint8_t tag, std::string_view field);
  // Throws unless the whole range has been read.
  void ExpectEnd(std::string_view field) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::string what_;
  std::size_t offset_ = 0;
};

// An object identifier in dotted form ("1.2.840.113549.1.7.2"). Throws
// DerError for an encoding that is not DER.
std::string OidText(std::span<const std::uint8_t> content);

// A DER string value as UTF-8, for display: UTF8String as it stands (bytes
// that are not UTF-8 become U+FFFD), BMPString from UTF-16BE,
// UniversalString from UCS-4, the others (PrintableString, IA5String,
// TeletexString, ...) byte by byte as Latin-1. Control characters are shown
// as \xNN, so that no name can drive the terminal it is printed on.
std::string DisplayString(const DerValue& value);
