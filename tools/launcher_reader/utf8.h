// UTF-8 for the texts that a launcher's resources and signature hold in
// UTF-16 or UCS-4 (resource names, string tables, certificate names), and
// back to UTF-16 for the resource names that the launcher writer writes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Appends code point `c` to `out` as UTF-8. A caller passes U+FFFD for a
// unit that is not a character.
inline void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// What can be wrong where a UTF-8 character should start.
enum class Utf8Fault {
  kNone,
  kNoStart,         // the byte cannot start a character
  kCutShort,        // the bytes end inside the character
  kNoContinuation,  // a byte inside the character is not a continuation byte
  kNoCharacter,     // an overlong form, a surrogate or a code point past U+10FFFF
};

// One character read strictly, or the fault and the byte that shows it.
struct Utf8Char {
  std::uint32_t Code = 0;
  std::size_t Length = 0;
  Utf8Fault Fault = Utf8Fault::kNone;
  std::size_t Byte = 0;  // the offset of the byte that the fault names
};

// The UTF-8 decoder of the tools: the character that starts at byte `i` of
// `s`. Only well-formed UTF-8 is a character.
inline Utf8Char ReadUtf8Char(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  Utf8Char c;
  c.Byte = i;
  std::uint32_t least;  // the smallest code point that needs this length
  if (lead < 0x80) {
    c.Code = lead, c.Length = 1, least = 0;
  } else if ((lead & 0xE0) == 0xC0) {
    c.Code = lead & 0x1Fu, c.Length = 2, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    c.Code = lead & 0x0Fu, c.Length = 3, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    c.Code = lead & 0x07u, c.Length = 4, least = 0x10000;
  } else {
    c.Fault = Utf8Fault::kNoStart;
    return c;
  }
  if (c.Length > s.size() - i) {
    c.Fault = Utf8Fault::kCutShort;
    return c;
  }
  for (std::size_t k = 1; k < c.Length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) {
      c.Fault = Utf8Fault::kNoContinuation;
      c.Byte = i + k;
      return c;
    }
    c.Code = c.Code << 6 | (next & 0x3Fu);
  }
  if (c.Code < least || c.Code > 0x10FFFF || (c.Code >= 0xD800 && c.Code < 0xE000)) c.Fault = Utf8Fault::kNoCharacter;
  return c;
}

// What is wrong with a character that has a fault, naming its byte.
inline std::string Utf8FaultText(const Utf8Char& c) {
  const std::string at = std::to_string(c.Byte);
  switch (c.Fault) {
    case Utf8Fault::kNone:
      break;
    case Utf8Fault::kNoStart:
      return "byte " + at + " cannot start a character";
    case Utf8Fault::kCutShort:
      return "the character at byte " + at + " is cut short";
    case Utf8Fault::kNoContinuation:
      return "byte " + at + " is not a continuation byte";
    case Utf8Fault::kNoCharacter:
      return "the character at byte " + at + " is overlong, a surrogate or past U+10FFFF";
  }
  return {};
}

// The characters of `count` UTF-16 code units, unit(i) giving the i-th, each
// handed to `take` as a code point: a surrogate pair as one character, a
// surrogate without its partner as U+FFFD.
template <typename Unit, typename Take>
void ForEachUtf16Char(std::size_t count, const Unit& unit, const Take& take) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      const std::uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    take(c >= 0xD800 && c < 0xE000 ? 0xFFFDu : c);
  }
}

// UTF-8 back to UTF-16 code units, for the names that a resource tree keeps
// in UTF-16. Only well-formed UTF-8 is taken (ReadUtf8Char): anything else
// throws std::invalid_argument, which names `what` and the byte's offset.
inline std::u16string Utf8ToUtf16(std::string_view s, std::string_view what) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = ReadUtf8Char(s, i);
    if (c.Fault != Utf8Fault::kNone)
      throw std::invalid_argument(std::string(what) + " is not UTF-8: " + Utf8FaultText(c));
    i += c.Length;
    if (c.Code >= 0x10000) {
      const std::uint32_t v = c.Code - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(c.Code);
    }
  }
  return out;
}
