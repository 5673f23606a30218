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

// UTF-8 back to UTF-16 code units, for the names that a resource tree keeps
// in UTF-16. Only well-formed UTF-8 is taken: a byte that cannot start a
// character, a missing or wrong continuation byte, an overlong form, a
// surrogate or a code point past U+10FFFF throws std::invalid_argument,
// which names `what` and the byte's offset.
inline std::u16string Utf8ToUtf16(std::string_view s, std::string_view what) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    std::size_t length;
    std::uint32_t least;  // the smallest code point that needs this length
    if (lead < 0x80) {
      c = lead, length = 1, least = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1Fu, length = 2, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0Fu, length = 3, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07u, length = 4, least = 0x10000;
    } else {
      throw std::invalid_argument(std::string(what) + " is not UTF-8: byte " + std::to_string(i) + " cannot start a character");
    }
    if (length > s.size() - i)
      throw std::invalid_argument(std::string(what) + " is not UTF-8: the character at byte " + std::to_string(i) + " is cut short");
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80)
        throw std::invalid_argument(std::string(what) + " is not UTF-8: byte " + std::to_string(i + k) +
                                    " is not a continuation byte");
      c = c << 6 | (next & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
      throw std::invalid_argument(std::string(what) + " is not UTF-8: the character at byte " + std::to_string(i) +
                                  " is overlong, a surrogate or past U+10FFFF");
    i += length;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}
