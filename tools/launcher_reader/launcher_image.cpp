/*
 * Loads a launcher with its resources and lists everything in it that departs from what is
 * required. The checks append to one shared list of problems instead of stopping at the first, so
 * a single run shows them all. The recorded digests are read before the payload is checked,
 * because the payload check compares against them; if they cannot be read, that is one problem and
 * the payload is still checked for the rest. Containers can also be decoded in parallel, with the
 * results gathered per row so that the report keeps its order.
 */
#include "tools/launcher_reader/launcher_image.h"

#include <array>
#include <map>
#include <mutex>
#include <new>

#include "base/exception.h"
#include "base/little_endian.h"
#include "lzh/format.h"
#include "lzh/decode.h"
#include "lzh/sources.h"
#include "tools/file_io/file_io.h"
#include "base/parallel.h"
#include "tools/launcher_reader/manifest_check.h"
#include "tools/launcher_reader/payload_resources.h"

namespace {


const ResourceId kFileType = PayloadRowType();
const ResourceId kDigestType = DigestTableType();
const ResourceId kDigestName = DigestTableName();

// What Found holds depends on the fault: a byte count, a version, an algorithm number or an entry
// count. The signature fault has no number to show.
std::string TableFault(const DigestTableRead& read) {
  const std::string found = std::to_string(read.Found);
  switch (read.Fault) {
    case DigestTableFault::kLength:
      return found + " bytes, must be " + std::to_string(kDigestTableSize);
    case DigestTableFault::kSignature:
      return "it does not start with the \"!DIG\" signature";
    case DigestTableFault::kVersion:
      return "version " + found + "; this hzl reads version " + std::to_string(kDigestTableVersion);
    case DigestTableFault::kAlgorithm:
      return "algorithm " + found + ", must be " + std::to_string(kDigestAlgorithmXxh3_128) + " (XXH3, 128 bits)";
    case DigestTableFault::kCount:
      return found + " entries, must be " + std::to_string(kDigestEntryCount);
    case DigestTableFault::kNone:
      break;
  }
  return {};
}

// Names the decoded program, so that a fault in it reads differently from a fault in the stored
// bytes of its row.
std::string InstallerLabel() {
  return std::string(kInstallerName) + ", decoded from " + RowLabel(kInstallerRow);
}

void CheckManifestResource(const LauncherImage& image, std::vector<std::string>& problems) {
  std::vector<const ResourceEntry*> manifests;
  // Matching on the type alone lets a manifest under a wrong ID or language be reported as such
  // instead of as missing.
  for (const ResourceEntry& e : image.Resources)
    if (e.Type == ResourceId::FromNumber(kManifestType)) manifests.push_back(&e);
  if (manifests.empty()) {
    problems.push_back("manifest: the launcher has none (type 24, ID 1, language 1031)");
    return;
  }
  if (manifests.size() > 1) problems.push_back("manifest: the launcher has " + std::to_string(manifests.size()) +
                                               " manifests; it must have exactly one");
  // With several manifests, only the first is examined further. Its text is checked even if its ID
  // or language is wrong.
  const ResourceEntry& m = *manifests.front();
  if (m.Name != ResourceId::FromNumber(kManifestId))
    problems.push_back("manifest: its ID is " + m.Name.ToString() + ", must be 1");
  if (m.Language != kManifestLanguage)
    problems.push_back("manifest: its language is " + std::to_string(m.Language) + ", must be 1031");
  for (std::string& p : CheckManifest(std::string_view(reinterpret_cast<const char*>(m.Data.data()), m.Data.size())))
    problems.push_back(std::move(p));
}

void CheckStringTable(const LauncherImage& image, std::vector<std::string>& problems) {
  for (const auto& [id, want] : {std::pair{static_cast<std::uint16_t>(kReportFormatStringId), kReportFormat},
                                 std::pair{static_cast<std::uint16_t>(kReportTitleStringId), kReportTitle}}) {
    const std::optional<std::string> got = ReadTableString(image.Resources, id, kNeutralLanguage);
    // ReadTableString gives nothing for an empty string too, so an empty entry is also reported as
    // missing.
    if (!got) {
      problems.push_back("string table: entry " + std::to_string(id) + " is missing (language neutral)");
    } else if (*got != want) {
      std::string shown;
      // Line breaks are written as \n to keep the problem on one line and comparable with the
      // expected text beside it.
      for (char c : *got) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
      problems.push_back("string table: entry " + std::to_string(id) + " is \"" + shown + "\", must be \"" +
                         (id == kReportFormatStringId ? "Exception %s im Modul %s bei %p.\\n%s%s" : std::string(kReportTitle)) +
                         "\"");
    }
  }
}

// Runs in three steps: look at the stored bytes of each row, decode the containers that passed,
// then report. It groups the resources itself instead of using image.Rows, which holds one entry
// per row and so cannot show duplicates or unknown names.
void CheckPayload(const LauncherImage& image, bool decode, const std::function<void(std::size_t)>& on_decode,
                  const std::optional<PayloadDigests>& digests, std::vector<std::string>& problems) {
  std::map<std::string, std::vector<const ResourceEntry*>> by_name;
  for (const ResourceEntry& e : image.Resources)
    if (e.Type == kFileType) by_name[e.Name.ToString()].push_back(&e);
  // Per row, what is found before decoding and, for a container row, what
  // decoding it found; reported in row order once all are decoded.
  std::array<std::vector<std::string>, kPayloadRowCount> found;
  std::vector<std::size_t> to_decode;
  std::array<std::int32_t, kPayloadRowCount> declared{};
  std::array<const ResourceEntry*, kPayloadRowCount> stored{};
  for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
    std::vector<std::string>& row_problems = found[row];
    const std::string name = PayloadRowName(row).Name;
    const auto it = by_name.find(name);
    if (it == by_name.end()) {
      row_problems.push_back(RowLabel(row) + ": missing: the launcher has no resource FILE/" + name);
      continue;
    }
    // Copied, not referenced, because the next line erases the map node that holds it. Whatever is
    // left in the map at the end belongs to no row.
    const std::vector<const ResourceEntry*> entries = it->second;
    by_name.erase(it);
    if (entries.size() > 1) {
      row_problems.push_back(RowLabel(row) + ": stored in " + std::to_string(entries.size()) +
                             " languages; it must be stored once, in the neutral language");
      // With several candidates there is no telling which one to compare or decode, so the row
      // ends here.
      continue;
    }
    const ResourceEntry& e = *entries.front();
    if (e.Language != kNeutralLanguage)
      row_problems.push_back(RowLabel(row) + ": language " + std::to_string(e.Language) + ", must be neutral (0)");
    // Covers the bytes as stored, before any decoding. A mismatch does not end the row, so a
    // damaged container is still decoded and may give a second problem.
    if (digests) {
      const std::string mismatch = EntryMismatch(EntryOf(e.Data), digests->Row(row));
      if (!mismatch.empty())
        row_problems.push_back(RowLabel(row) + ": damaged: not the bytes that the build recorded (" + mismatch +
                               "); the launcher would stop here");
    }
    // A row that is not a container has no header to read and nothing to decode, so its checks are
    // done.
    if (PayloadManifest[row].Form != StoredForm::kContainer) continue;
    const std::optional<std::int32_t> size = DeclaredSize(e.Data);
    if (!size) {
      row_problems.push_back(RowLabel(row) + ": " +
                             (e.Data.size() < kContainerHeaderSize
                                  ? TooShortForHeaderText(e.Data.size())
                                  : std::string("not a container: it does not start with the \"!HZL\" signature")));
      continue;
    }
    declared[row] = *size;
    stored[row] = &e;
    // Without decode the list stays empty and the parallel step has no jobs, leaving the header
    // check as the last one for a container.
    if (decode) to_decode.push_back(row);
  }

  // Each container on its own decoder, on every core.
  std::mutex told;
  // Each row is queued at most once and a job writes only to its own row's list, so the lists need
  // no lock. The job count is fixed before the jobs start.
  RunOnEveryCore(to_decode.size(), [&](std::size_t job) {
    const std::size_t row = to_decode[job];
    const ResourceEntry& e = *stored[row];
    std::string problem;
    try {
      // What it decodes to, as a size and digest.
      struct Digested {
        DigestStream digest;
        std::uint64_t size = 0;
        void Write(std::span<const std::uint8_t> block) {
          digest.Add(block);
          size += block.size();
        }
      } decoded;
      SpanSource source(e.Data);
      BlockSink sink(decoded);
      const DecodeVerdict verdict = DecodeContainer(source, sink, {PastEnd::kStop});
      if (!verdict.Good()) {
        // The launcher would decode on with zero bits, or write bytes that
        // were never packed.
        problem = RowLabel(row) + ": " + verdict.Text(std::string(PayloadManifest[row].TargetName));
      } else if (row == kInstallerRow && digests) {
        const std::string mismatch = EntryMismatch({decoded.size, decoded.digest.Finish()}, digests->Installer());
        if (!mismatch.empty())
          problem = InstallerLabel() + ": not the one that the build recorded (" + mismatch +
                    "); the launcher would remove it and start nothing";
      }
    } catch (const Exception& x) {
      problem = RowLabel(row) + ": does not decode: " + x.Message();
    } catch (const std::bad_alloc&) {
      problem = RowLabel(row) + ": does not decode: not enough memory for its declared size of " +
                std::to_string(declared[row]) + " bytes";
    } catch (const std::exception& x) {
      problem = RowLabel(row) + ": does not decode: " + x.what();
    }
    if (!problem.empty()) found[row].push_back(std::move(problem));
    // Called for failed rows as well, in the order in which jobs finish, which need not be row
    // order. The lock is held during the call, so a slow callback holds up other jobs that are
    // ready to report.
    if (on_decode) {
      const std::lock_guard<std::mutex> lock(told);
      on_decode(row);
    }
  });

  // Jobs finish in no fixed order; going through the array by row makes the report the same on
  // every run. Unknown names follow in the map's sorted order, once per name however many
  // languages it has.
  for (std::vector<std::string>& row_problems : found)
    for (std::string& p : row_problems) problems.push_back(std::move(p));
  for (const auto& [name, entries] : by_name)
    problems.push_back("resource FILE/" + name + " is not one of the 24 payload rows");
}

}  // namespace

// The row pointers are looked up in image.Resources, so that vector must be filled first and left
// unchanged afterwards. Moving the image keeps them valid, but in a copy they would still refer to
// the resources of the original.
LauncherImage ReadLauncher(const std::string& path) {
  LauncherImage image;
  image.Path = path;
  image.Bytes = ReadWholeFile(path);
  try {
    image.Resources = ReadResources(image.Bytes);
  } catch (const PeFormatError& e) {
    // Adds the path, which the parser is not given, so that the message says which file was
    // rejected.
    throw std::runtime_error(path + ": " + e.what());
  }
  for (std::size_t row = 0; row < kPayloadRowCount; ++row)
    image.Rows[row] = FindResource(image.Resources, kFileType, PayloadRowName(row));
  return image;
}

std::optional<std::int32_t> DeclaredSize(std::span<const std::uint8_t> data) {
  const ContainerHeader header = ParseContainerHeader(data);
  if (!header.Complete()) return std::nullopt;
  return header.DecodedSize;
}

// A block is a run of strings, each a 16-bit count of UTF-16 units followed by the units, with no
// index. Earlier strings must be stepped over: ID 37 is in block 37 / 16 + 1 = 3 at position 5, so
// five are skipped. A block that ends too soon gives nothing.
std::optional<std::string> ReadTableString(const std::vector<ResourceEntry>& resources, std::uint16_t id,
                                           std::uint16_t language) {
  // Strings are kept in blocks of 16; block n + 1 holds the strings 16n to 16n + 15.
  const ResourceEntry* block = FindResource(resources, ResourceId::FromNumber(kStringTableType),
                                            ResourceId::FromNumber(static_cast<std::uint16_t>(id / 16 + 1)), language);
  if (!block) return std::nullopt;
  std::span<const std::uint8_t> d = block->Data;
  for (unsigned i = 0; i <= id % 16u; ++i) {
    if (d.size() < 2) return std::nullopt;
    const std::size_t length = ReadLe16(d.data());
    d = d.subspan(2);
    if (d.size() < 2 * length) return std::nullopt;
    // A count of zero marks an unused position, so an empty string cannot be told from a missing
    // one. The count is in units, hence twice as many bytes.
    if (i == id % 16u) return length == 0 ? std::nullopt : std::optional(Utf16ToUtf8(d.first(2 * length)));
    d = d.subspan(2 * length);
  }
  return std::nullopt;
}

// Returns either the digests or a problem, not both. Tables are gathered in all languages first,
// so that a duplicate or a wrong language gets its own message before the content is parsed.
RecordedDigestsRead ReadRecordedDigests(const LauncherImage& image) {
  std::vector<const ResourceEntry*> tables;
  for (const ResourceEntry& e : image.Resources)
    if (e.Type == kDigestType && e.Name == kDigestName) tables.push_back(&e);
  const std::string what = "digest table (RCDATA/" + std::string(kDigestResourceName) + ")";
  if (tables.empty()) return {std::nullopt, what + ": the launcher has none; it would write nothing"};
  if (tables.size() > 1)
    return {std::nullopt, what + ": stored in " + std::to_string(tables.size()) +
                              " languages; it must be stored once, in the neutral language"};
  if (tables.front()->Language != kNeutralLanguage)
    return {std::nullopt, what + ": language " + std::to_string(tables.front()->Language) + ", must be neutral (0)"};
  const DigestTableRead read = ReadDigestTable(tables.front()->Data);
  if (read.Fault != DigestTableFault::kNone)
    return {std::nullopt, what + ": " + TableFault(read) + "; the launcher would write nothing"};
  return {read.Digests, {}};
}

std::string EntryMismatch(const DigestEntry& actual, const DigestEntry& recorded) {
  // Size goes first because it explains a difference better than two digests do; the digests are
  // compared only for equal sizes.
  if (actual.Size != recorded.Size)
    return std::to_string(actual.Size) + " bytes, recorded " + std::to_string(recorded.Size);
  if (actual.Digest != recorded.Digest)
    return "digest " + DigestHex(actual.Digest) + ", recorded " + DigestHex(recorded.Digest);
  return {};
}

std::vector<std::string> CheckLauncher(const LauncherImage& image, bool decode,
                                       const std::function<void(std::size_t)>& on_decode) {
  std::vector<std::string> problems;
  CheckManifestResource(image, problems);
  CheckStringTable(image, problems);
  const RecordedDigestsRead digests = ReadRecordedDigests(image);
  // An unreadable table is reported once here. The empty optional passed on below then turns off
  // the digest comparisons, while names, languages, headers and decoding are still checked.
  if (!digests.Digests) problems.push_back(digests.Problem);
  CheckPayload(image, decode, on_decode, digests.Digests, problems);
  return problems;
}
