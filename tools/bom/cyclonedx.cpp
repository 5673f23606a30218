/*
 * Turns a launcher's facts into CycloneDX JSON and reads the tab-separated record of a stub's
 * build. CycloneDxJson calls Render twice: the first text, without a serial number, is hashed by
 * NameBasedUuid, and the second carries the result. Render drives one JsonWriter from the outer
 * brace to the last, and the helpers WriteStub and WriteRow add their components to the array that
 * it has open. The writer keeps the nesting, commas and indentation itself, so callers only have
 * to pair each Open with a Close and follow each Key with one value. ParseStubRecord shares no
 * state with this.
 */
#include "tools/bom/cyclonedx.h"

#include <array>
#include <cstdio>

#include "base/payload_manifest.h"
#include "tools/bom/sha256.h"

namespace {

// Writes JSON as people read it: two spaces a level, one member a line, keys
// in the order they are given.
class JsonWriter {
 public:
  // BeforeValue must run before the push: the bracket is a value of the enclosing level and takes
  // that level's comma and indentation.
  JsonWriter& Open(char bracket) {
    BeforeValue();
    out_ += bracket;
    levels_.push_back({bracket == '{' ? '}' : ']', true});
    return *this;
  }
  // Needs an open level. The pop comes before NewLine so that the closing bracket lines up with
  // its parent; a level that got no value closes on the same line, as "[]".
  JsonWriter& Close() {
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.empty) NewLine();
    out_ += level.close;
    return *this;
  }
  JsonWriter& Key(std::string_view key) {
    BeforeValue();
    Quote(key);
    out_ += ": ";
    after_key_ = true;
    return *this;
  }
  JsonWriter& Text(std::string_view value) {
    BeforeValue();
    Quote(value);
    return *this;
  }
  JsonWriter& Number(std::uint64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
  }
  JsonWriter& Member(std::string_view key, std::string_view value) { return Key(key).Text(value); }
  // Moves the text out, so the writer is finished after this call.
  std::string Take() { return std::move(out_) + "\n"; }

 private:
  // One open bracket: the character that will close it, and whether it still has no value, which
  // decides about the comma and the line break.
  struct Level {
    char close;
    bool empty;
  };

  void NewLine() {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  // Runs before each key and value. A value right after its key stays on the key's line; the
  // outermost value gets neither comma nor line break; anything else starts a new line, after a
  // comma unless it is the first in its level.
  void BeforeValue() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
    NewLine();
  }
  // A JSON string of `text`, which should be UTF-8 (file names on Linux need
  // not be): a byte that is not part of a well-formed character becomes
  // U+FFFD, so that the bill is always valid JSON.
  void Quote(std::string_view text) {
    out_ += '"';
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        switch (c) {
          case '"': out_ += "\\\""; break;
          case '\\': out_ += "\\\\"; break;
          case '\n': out_ += "\\n"; break;
          case '\r': out_ += "\\r"; break;
          case '\t': out_ += "\\t"; break;
          default:
            if (c < 0x20) {
              static constexpr char kDigits[] = "0123456789abcdef";
              out_ += "\\u00";
              out_ += kDigits[c >> 4];
              out_ += kDigits[c & 0xF];
            } else {
              out_ += static_cast<char>(c);
            }
        }
        ++i;
        continue;
      }
      const std::size_t length = WellFormedLength(text.substr(i));
      if (length == 0) {
        out_ += "\xEF\xBF\xBD";
        // Skips one byte only, so that whatever follows a broken sequence is still read: E2 82
        // before a quotation mark gives two U+FFFD and then the escaped mark.
        ++i;
      } else {
        out_.append(text.substr(i, length));
        i += length;
      }
    }
    out_ += '"';
  }
  // The length of the well-formed UTF-8 character at the start of `s` (whose
  // first byte is not ASCII), or 0.
  static std::size_t WellFormedLength(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t length;
    // `least` is the smallest code point that needs this many bytes; a smaller result is an
    // overlong form, such as C0 80 for zero.
    std::uint32_t c, least;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, c = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, c = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, c = lead & 0x07u, least = 0x10000;
    } else {
      return 0;
    }
    if (s.size() < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[k]);
      if ((next & 0xC0) != 0x80) return 0;
      // Each following byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
      c = c << 6 | (next & 0x3Fu);
    }
    // Also refuses values past the end of Unicode and the surrogates, which UTF-8 may not encode:
    // ED A0 80 would be U+D800.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
  }

  std::vector<Level> levels_;
  std::string out_;
  bool after_key_ = false;
};

void Sha256Hashes(JsonWriter& json, const std::string& digest) {
  json.Key("hashes").Open('[').Open('{').Member("alg", "SHA-256").Member("content", digest).Close().Close();
}

using Properties = std::vector<std::pair<std::string, std::string>>;

void WriteProperties(JsonWriter& json, const Properties& properties) {
  // Without properties the key is left out too, rather than written with an empty array.
  if (properties.empty()) return;
  json.Key("properties").Open('[');
  for (const auto& [name, value] : properties) json.Open('{').Member("name", name).Member("value", value).Close();
  json.Close();
}

// "MinGW-w64 runtime" -> "mingw-w64-runtime", for a part's bom-ref.
std::string Slug(std::string_view name) {
  std::string slug;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.') {
      slug += c;
    } else if (c >= 'A' && c <= 'Z') {
      // Lower-cases by arithmetic on ASCII letters, so the locale has no influence on the bom-ref.
      slug += static_cast<char>(c - 'A' + 'a');
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  return slug;
}

void WriteStub(JsonWriter& json, const BomStub& stub) {
  json.Open('{').Member("type", "application").Member("bom-ref", "stub");
  json.Member("name", std::string(AppTitle) + " launcher stub");
  // For an unknown stub no other field of `stub` is read; the description says why version, digest
  // and parts are absent.
  if (!stub.Known) {
    json.Member("description",
                "The launcher's code, from a launcher stub that this hzl does not know (hzl sbom --stub "
                "names it): its version, its digest and what it carries are not known.");
    json.Close();
    return;
  }
  if (!stub.Version.empty()) json.Member("version", stub.Version);
  json.Member("description",
              std::string("The launcher's code: the launcher linked without payload, which hzl fills; the "
                          "stub's debug file, ") +
                  std::string(AppTitle) + ".exe.debug, belongs with every launcher made from it." +
                  (stub.PartsRecorded ? "" : " What it carries statically was not recorded by its build."));
  Sha256Hashes(json, stub.Sha256);
  WriteProperties(json, {{"velmora:file:size", std::to_string(stub.Size)}, {"velmora:stub:xxh128", stub.Xxh128}});
  // The parts are nested in the stub's own component, not listed beside the payload rows.
  if (!stub.Parts.empty()) {
    json.Key("components").Open('[');
    for (const BomPart& part : stub.Parts) {
      json.Open('{').Member("type", "library").Member("bom-ref", "stub/" + Slug(part.Name));
      json.Member("name", part.Name).Member("version", part.Version).Member("description", part.Description);
      json.Key("licenses").Open('[').Open('{').Member("expression", part.License).Close().Close();
      if (!part.Purl.empty()) json.Member("purl", part.Purl);
      json.Close();
    }
    json.Close();
  }
  json.Close();
}

void WriteRow(JsonWriter& json, const BomRow& row) {
  // row.Row is used as an index without a check, so it must lie within the manifest. It counts
  // from 0, while the description counts from 1.
  const PayloadRow& m = PayloadManifest[row.Row];
  const std::string resource = StoredResourceName(m);
  const bool packed = m.Form == StoredForm::kContainer;
  std::string description = "Payload row " + std::to_string(row.Row + 1) + " (resource " + resource + ")";
  if (row.SourceName) {
    description += ": " + *row.SourceName + (packed ? ", packed as a \"!HZL\" container." : ", carried as it is.");
  } else {
    description += packed ? ", packed as a \"!HZL\" container; the name of the file it was packed from is not "
                            "recorded in the launcher."
                          : ", carried as it is; the name of the file it came from is not recorded in the "
                            "launcher.";
  }
  json.Open('{').Member("type", "file").Member("bom-ref", "payload/" + resource);
  json.Member("name", m.TargetName).Member("description", description);
  Sha256Hashes(json, row.StoredSha256);
  Properties properties = {{"velmora:payload:resource", resource},
                           {"velmora:payload:form", packed ? "container" : "plain"},
                           {"velmora:payload:size", std::to_string(row.StoredSize)}};
  if (row.SourceName) properties.emplace_back("velmora:source:name", *row.SourceName);
  properties.emplace_back("velmora:source:size", std::to_string(row.SourceSize));
  properties.emplace_back("velmora:source:sha-256", row.SourceSha256);
  WriteProperties(json, properties);
  json.Close();
}

// An empty `serial` leaves the serialNumber member out; apart from that member the text is the
// same for the same `bom`.
std::string Render(const LauncherBom& bom, const std::string& serial) {
  JsonWriter json;
  json.Open('{');
  json.Member("$schema", std::string("http://cyclonedx.org/schema/bom-") + kCycloneDxVersion + ".schema.json");
  json.Member("bomFormat", "CycloneDX").Member("specVersion", kCycloneDxVersion);
  if (!serial.empty()) json.Member("serialNumber", "urn:uuid:" + serial);
  json.Key("version").Number(1);

  json.Key("metadata").Open('{');
  if (bom.Time) json.Member("timestamp", UtcTime(*bom.Time));
  json.Key("tools").Open('{').Key("components").Open('[');
  json.Open('{').Member("type", "application").Member("name", "hzl").Member("version", bom.ToolVersion).Close();
  json.Close().Close();
  json.Key("component").Open('{').Member("type", "application").Member("bom-ref", "launcher");
  json.Member("name", bom.Name);
  json.Member("description", "The setup launcher: the launcher stub filled with the " +
                                 std::to_string(kPayloadRowCount) + " payload rows and their digest table.");
  Sha256Hashes(json, bom.Sha256);
  Properties properties = {{"velmora:file:size", std::to_string(bom.Size)}};
  if (!bom.Signature.empty()) properties.emplace_back("velmora:launcher:signature", bom.Signature);
  WriteProperties(json, properties);
  json.Close();
  json.Close();

  json.Key("components").Open('[');
  WriteStub(json, bom.Stub);
  for (const BomRow& row : bom.Rows) WriteRow(json, row);
  json.Close();
  json.Close();
  return json.Take();
}

std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    // On the last field `tab` is npos, and substr cuts the huge count to what is left. Even an
    // empty line gives one field, and "a" TAB TAB "b" gives three, the middle one empty.
    fields.emplace_back(line.substr(from, tab - from));
    if (tab == std::string_view::npos) return fields;
    from = tab + 1;
  }
}

}  // namespace

StubRecord ParseStubRecord(std::string_view text, const std::string& name) {
  StubRecord record;
  int number = 0;
  bool versioned = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counts skipped lines as well, so that the number in a message matches the one an editor
    // shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    const auto wrong = [&](const std::string& what) {
      return std::runtime_error(name + ":" + std::to_string(number) + ": " + what);
    };
    if (f[0] == "stub" && f.size() == 2 && !f[1].empty() && !versioned) {
      record.Version = f[1];
      versioned = true;
    } else if (f[0] == "part" && f.size() == 6) {
      if (f[1].empty() || f[2].empty() || f[3].empty()) throw wrong("a part needs a name, a version and a licence");
      record.Parts.push_back({f[1], f[2], f[3], f[4], f[5]});
    } else {
      throw wrong("neither \"stub<TAB>VERSION\" (once) nor \"part<TAB>NAME<TAB>VERSION<TAB>LICENCE<TAB>PURL<TAB>"
                  "DESCRIPTION\"");
    }
  }
  return record;
}

// The serial number can't cover itself, hence the two renderings. Taking the serialNumber line out
// of the bill gives back the exact text that was hashed.
std::string CycloneDxJson(const LauncherBom& bom) {
  const std::string unnumbered = Render(bom, "");
  return Render(bom, NameBasedUuid(kUrlNamespace, std::span(reinterpret_cast<const std::uint8_t*>(unnumbered.data()),
                                                           unnumbered.size())));
}

std::string NameBasedUuid(const UuidBytes& name_space, std::span<const std::uint8_t> name) {
  Sha256 sha;
  sha.Update(name_space);
  sha.Update(name);
  Sha256Digest bytes = sha.Finish();
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC's variant
  // The first 16 of the digest's bytes, cut after the version and variant bits are set so that the
  // text shows them.
  const std::string hex = Sha256Hex(bytes).substr(0, 32);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string UtcTime(std::int64_t seconds) {
  constexpr std::int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
  if (seconds < 0 || seconds > kLast) throw std::out_of_range("a time outside the years 1970 to 9999");
  const std::int64_t days = seconds / 86400, in_day = seconds % 86400;
  // The civil date of a day count (Howard Hinnant's days_from_civil, inverted).
  const std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so that the last day of a leap year doesn't
  // count as the next year. In the example, 8653 / 365 gives 23.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year from 1 March, and month with March as 0; five months from March on have 153
  // days. The example gives doy 258 and mp 8, hence 14 November.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the year that began in March, so they belong to the next calendar
  // year.
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  char text[64];  // room for any int, which the range above keeps to four digits
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  return text;
}
