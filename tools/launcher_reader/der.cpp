/*
 * Walks DER-encoded bytes value by value and turns object identifiers and character strings into
 * readable text. A reader keeps one offset, which moves on only after a value's header and length
 * have passed every check, so a failed read leaves it where it was. Nested values are walked by
 * building a second reader over the content of the first. The values handed out are views into the
 * caller's bytes, which must therefore outlive them.
 */
#include "tools/launcher_reader/der.h"

#include <cstdio>

#include "tools/launcher_reader/utf8.h"

namespace {

// The mask keeps the text to four characters and its terminator, which fit the buffer whatever is
// passed in.
std::string Hex8(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
  return text;
}

// Appends a code point for display: C0 and C1 controls and DEL as \xNN,
// anything that is no character (a surrogate, past U+10FFFF) as U+FFFD.
void AppendShown(std::string& out, std::uint32_t c) {
  // The C1 range is escaped along with C0, so 0x85 comes out as the four characters \x85 while
  // 0xA0 and above pass through as themselves.
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
    out += text;
  } else if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
    AppendUtf8(out, 0xFFFD);
  } else {
    AppendUtf8(out, c);
  }
}

// Decodes UTF-8 strictly (ReadUtf8Char); every byte that starts no valid
// character is shown as U+FFFD.
void AppendFromUtf8(std::string& out, std::span<const std::uint8_t> s) {
  const std::string_view text(reinterpret_cast<const char*>(s.data()), s.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = ReadUtf8Char(text, i);
    if (c.Fault != Utf8Fault::kNone) {
      AppendUtf8(out, 0xFFFD);
      // Moving on by a single byte lets decoding pick up again at the next valid character, so a
      // broken sequence does not swallow the text after it.
      ++i;
      continue;
    }
    AppendShown(out, c.Code);
    i += c.Length;
  }
}

}  // namespace

DerReader::DerReader(std::span<const std::uint8_t> bytes, std::string what)
    : bytes_(bytes), what_(std::move(what)) {}

// Reads inside a value that was already read. Offsets in this reader's errors count within that
// content, not within the outer bytes.
DerReader::DerReader(const DerValue& value, std::string what)
    : bytes_(value.Content), what_(std::move(what)) {}

std::uint8_t DerReader::PeekTag() const {
  if (AtEnd()) throw DerError(what_ + ": ends where another value was expected");
  return bytes_[offset_];
}

DerValue DerReader::Read(std::string_view field) {
  const std::string where =
      what_ + ": " + std::string(field) + " at offset " + std::to_string(offset_);
  const std::size_t left = bytes_.size() - offset_;
  // The shortest value is two bytes, a tag and a zero length, so the two reads below stay in
  // bounds.
  if (left < 2) throw DerError(where + ": cut short (" + std::to_string(left) + " bytes left)");
  const std::uint8_t tag = bytes_[offset_];
  if ((tag & 0x1F) == 0x1F)
    throw DerError(where + ": a tag number above 30, which nothing here uses");
  // A first length octet below 0x80 is the length itself. Above 0x80, its low seven bits say how
  // many big-endian octets follow: 82 01 00 gives 256 bytes of content and a header of 4.
  std::size_t header = 2;
  std::uint64_t length = bytes_[offset_ + 1];
  if (length == 0x80) throw DerError(where + ": an indefinite length, which DER does not allow");
  if (length > 0x80) {
    const std::size_t octets = length & 0x7F;
    if (octets > 4) throw DerError(where + ": a length of " + std::to_string(octets) + " octets");
    if (left < 2 + octets) throw DerError(where + ": cut short in its length");
    length = 0;
    // At most four octets are folded in, so the 64-bit length cannot overflow.
    for (std::size_t k = 0; k < octets; ++k) length = length << 8 | bytes_[offset_ + 2 + k];
    // DER writes every length in as few octets as it takes.
    if (length < 0x80 || bytes_[offset_ + 2] == 0)
      throw DerError(where +
                     ": a length written longer than it needs to be, which DER does not allow");
    header += octets;
  }
  // The header is known to fit by now, so the subtraction cannot wrap. Comparing this way round
  // also avoids adding a declared length to an offset.
  if (length > left - header)
    throw DerError(where + ": declares " + std::to_string(length) + " bytes of content, but only " +
                   std::to_string(left - header) + " are left");
  DerValue value;
  value.Tag = tag;
  value.Encoding = bytes_.subspan(offset_, header + static_cast<std::size_t>(length));
  value.Content = value.Encoding.subspan(header);
  offset_ += value.Encoding.size();
  return value;
}

DerValue DerReader::Expect(std::uint8_t tag, std::string_view field) {
  // Peeking leaves the offset alone, so a wrong tag is reported at the position of the value that
  // carries it.
  if (PeekTag() != tag)
    throw DerError(what_ + ": " + std::string(field) + " at offset " + std::to_string(offset_) +
                   ": tag " + Hex8(PeekTag()) + " where " + Hex8(tag) + " was expected");
  return Read(field);
}

std::optional<DerValue> DerReader::ReadOptional(std::uint8_t tag, std::string_view field) {
  // Running out of bytes counts as absent here, whereas Expect throws. A value with another tag
  // stays unread for the next call.
  if (AtEnd() || PeekTag() != tag) return std::nullopt;
  return Read(field);
}

void DerReader::ExpectEnd(std::string_view field) const {
  if (!AtEnd())
    throw DerError(what_ + ": " + std::to_string(bytes_.size() - offset_) + " bytes follow " +
                   std::string(field));
}

// Each arc is a run of base-128 digits, high digit first, with the top bit set on all but the
// last. For example, 2A 86 48 gives "1.2.840": 0x2A is 42, or 1 * 40 + 2, and 86 48 is 6 * 128 +
// 72.
std::string OidText(std::span<const std::uint8_t> content) {
  if (content.empty()) throw DerError("an object identifier without content");
  std::string text;
  std::uint64_t arc = 0;
  bool first = true, fresh = true;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const std::uint8_t b = content[i];
    // A leading 0x80 would pad the arc, which DER does not allow.
    if (fresh && b == 0x80) throw DerError("an object identifier with a padded arc");
    // Tested before the shift by seven, so the arc stays below 2^63 and no bits are lost.
    if (arc >> 56) throw DerError("an object identifier with an arc above 2^63");
    arc = arc << 7 | (b & 0x7F);
    fresh = (b & 0x80) == 0;
    if (!fresh) continue;
    if (first) {
      // The first octets hold the first two arcs as 40 * X + Y.
      const std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      text += "." + std::to_string(arc);
    }
    arc = 0;
  }
  if (!fresh) throw DerError("an object identifier cut short in its last arc");
  return text;
}

std::string DisplayString(const DerValue& value) {
  std::string out;
  const std::span<const std::uint8_t> s = value.Content;
  switch (value.Tag) {
    case der::kUtf8String:
      AppendFromUtf8(out, s);
      break;
    case der::kBmpString:
      // UTF-16, big-endian.
      ForEachUtf16Char(
          s.size() / 2, [&](std::size_t i) { return static_cast<std::uint32_t>(s[2 * i] << 8 | s[2 * i + 1]); },
          [&](std::uint32_t c) { AppendShown(out, c); });
      // An odd last byte is half a code unit, and one U+FFFD stands for it.
      if (s.size() % 2) AppendUtf8(out, 0xFFFD);
      break;
    case der::kUniversalString:
      // Adding to the index instead of subtracting from the size keeps the test right for content
      // shorter than four bytes. Leftover bytes give a single U+FFFD below.
      for (std::size_t i = 0; i + 3 < s.size(); i += 4)
        AppendShown(out, static_cast<std::uint32_t>(s[i]) << 24 |
                             static_cast<std::uint32_t>(s[i + 1]) << 16 |
                             static_cast<std::uint32_t>(s[i + 2]) << 8 | s[i + 3]);
      if (s.size() % 4) AppendUtf8(out, 0xFFFD);
      break;
    default:
      // Every other tag is shown one byte per character, with the byte value as the code point, so
      // 0xE9 appears as U+00E9.
      for (const std::uint8_t b : s) AppendShown(out, b);
      break;
  }
  return out;
}
