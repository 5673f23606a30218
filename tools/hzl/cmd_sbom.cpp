// hzl sbom: the bill of materials of a built launcher, from what it carries.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/parallel.h"
#include "lzh/decode.h"
#include "lzh/sources.h"
#include "tools/file_io/console.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/bom_command.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/embedded_stub.h"
#include "tools/launcher_reader/authenticode.h"
#include "tools/launcher_reader/launcher_image.h"
#include "tools/launcher_reader/payload_resources.h"
#include "tools/launcher_reader/pe_layout.h"
#include "tools/launcher_writer/launcher_writer.h"
#include "tools/payload_builder/payload_description.h"

namespace {

// Builds a CycloneDX bill from a finished launcher by reading it back. RunSbom loads the optional
// description, checks the launcher, then unpacks and describes the payload rows in parallel; the
// bill is assembled and written only if no row failed. The stub is identified by making the
// launcher again: IsMadeFrom fills a candidate stub with the launcher's own payload and compares
// the result with what WithoutSignature leaves of the launcher. A stub that does not match is no
// failure, the bill just leaves it unknown.
constexpr const char kCommand[] = "sbom";

struct SbomOptions {
  std::string Launcher;
  std::string Out;  // empty: standard output
  std::string Description;
  std::string Stub;  // empty: the stub that hzl carries
  bool Quiet = false;
};

std::string HelpText() {
  // The leading std::string makes each + a string concatenation, which lets the version constant
  // be joined between the literals.
  return std::string(
             "Writes the bill of materials of a built launcher to OUT (standard output\n"
             "without OUT, or for -) in CycloneDX ") +
         kCycloneDxVersion +
         " JSON, from what the launcher carries:\n"
         "the same bill as 'hzl make-launcher' writes beside the launcher it makes.\n"
         "Every row is checked against the digest table and each packed row unpacked in\n"
         "memory, for the size and SHA-256 of the file it was packed from; the\n"
         "launcher's own SHA-256 is that of the file as it is, signed or not.\n"
         "\n"
         "A launcher does not record the names of the files its rows were made from:\n"
         "the bill says so for each row, unless --description names the payload\n"
         "description that made it, whose files must then be the ones the launcher\n"
         "carries. The stub, with what its build linked in statically, is named when\n"
         "the launcher was made from the stub that this hzl carries (or the one that\n"
         "--stub names, with the record beside it); otherwise the bill says that it is\n"
         "not known. The same launcher and inputs give the same bill (its time is\n"
         "SOURCE_DATE_EPOCH's, if that is set). 'make launcher' writes the bill of a\n"
         "signed launcher so.\n";
}

// The launcher without its signature, as it was made: the certificate table
// that signing appends cut off with the zeros that padded the file to 8
// bytes before it (`made_size` says where the made file ended), its
// directory entry cleared and the checksum made again. An unsigned one as it
// is.
std::vector<std::uint8_t> WithoutSignature(std::span<const std::uint8_t> image, std::size_t made_size) {
  using namespace pe_layout;
  // Edits are made to a copy; the caller's image keeps its signature.
  std::vector<std::uint8_t> bytes(image.begin(), image.end());
  const std::optional<CertificateTableLocation> table = FindCertificateTable(image);
  if (!table) return bytes;
  // Reads a little-endian value byte by byte, whatever the host's byte order or the alignment: 80
  // 00 00 00 gives 0x80. It has no bounds check of its own and is used only after a certificate
  // table was found.
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
  };
  // The field at kPeOffsetField holds the offset of the PE signature; its 4 bytes and the COFF
  // header come before the optional header. With 0x80 and the 20-byte COFF header that is 0x98.
  const std::size_t optional = le32(kPeOffsetField) + 4 + kCoffHeaderSize;
  const std::size_t entry = optional + kOptDirectories + kCertificateDirectory * kDirectoryEntrySize;
  std::size_t end = table->Offset;
  // Example: a made file of 1003 bytes with its table at 1008 has a gap of 5; if those are zeros,
  // the cut is at 1003. With a longer or non-zero gap the cut stays at the table, and the
  // comparison in IsMadeFrom then fails on the length. Testing made_size < end first keeps the
  // unsigned subtraction from wrapping.
  if (made_size < end && end - made_size < 8 &&
      std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(made_size), bytes.begin() + static_cast<std::ptrdiff_t>(end),
                  [](std::uint8_t b) { return b == 0; }))
    end = made_size;
  bytes.resize(end);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(entry), kDirectoryEntrySize, 0);
  // Comes after the cut and the cleared entry, because a PE checksum covers the file's content and
  // its length. The field's own offset is passed since the checksum leaves that field out of the
  // sum.
  const std::uint32_t checksum = PeChecksum(bytes, optional + kOptChecksum);
  // Low byte first: 0x00012345 is stored as 45 23 01 00.
  for (int k = 0; k < 4; ++k) bytes[optional + kOptChecksum + k] = static_cast<std::uint8_t>(checksum >> (8 * k));
  return bytes;
}

// Whether the launcher is `stub` filled with the payload it carries: made
// again from the stub and its rows, it must be the same bytes.
bool IsMadeFrom(const LauncherImage& image, std::span<const std::uint8_t> stub) {
  // An empty stub means that there is no candidate to compare with.
  if (stub.empty()) return false;
  std::vector<NewResource> payload;
  // Needs every row to be present; RunSbom calls this only after CheckLauncher has found no
  // problems.
  for (std::size_t row = 0; row < kPayloadRowCount; ++row) payload.push_back(PayloadRowResource(row, image.Rows[row]->Data));
  const ResourceEntry* table = FindResource(image.Resources, DigestTableType(), DigestTableName());
  if (table == nullptr) return false;
  // The digest table is taken over as stored, not computed again, and goes last, after the rows.
  payload.push_back(DigestTableResource(table->Data));
  try {
    const std::vector<std::uint8_t> made = MakeLauncherImage(stub, payload);
    // The size of the remade file is what tells WithoutSignature where padding may begin, so the
    // image has to be made first.
    return made == WithoutSignature(image.Bytes, made.size());
  } catch (const std::exception&) {
    // Not a stub, or one that already has these resources.
    return false;
  }
}

int RunSbom(const SbomOptions& options) {
  return ReportFailures(kCommand, [&] {
    // No OUT and "-" become the same value, so the later tests need to know only one spelling.
    const std::string out = options.Out.empty() ? std::string("-") : options.Out;
    // Collects the path of every file this run reads, so that OUT can be refused if it is one of
    // them.
    std::vector<std::string> inputs{options.Launcher};
    std::optional<PayloadDescription> description;
    if (!options.Description.empty()) {
      try {
        description = LoadDescription(options.Description);
      } catch (const DescriptionError& e) {
        // This exception carries a list of problems, all of which are printed; other exceptions go
        // on to ReportFailures.
        for (const std::string& p : e.Problems()) PrintError(kCommand, p);
        PrintError(kCommand, "no bill of materials was written");
        return 1;
      }
      inputs.push_back(description->Name);
      for (const DescriptionRow& r : description->Rows) inputs.push_back(r.Source);
    }
    if (!options.Stub.empty()) inputs.push_back(options.Stub);
    // Has to follow the loading of the description, which is what names the row files.
    RefuseOutputOverInputs(out, inputs);
    // The value is not used here. If getting it throws, the run ends before the launcher is read
    // and unpacked.
    BomTime();

    const LauncherImage image = ReadLauncher(options.Launcher);
    // With false the check leaves out the decoding that 'hzl verify' asks for, since the loop
    // below unpacks each container itself.
    const std::vector<std::string> problems = CheckLauncher(image, false);
    if (!problems.empty()) {
      for (const std::string& p : problems) PrintError(kCommand, image.Path + ": " + p);
      PrintError(kCommand, image.Path + ": no bill of materials was written");
      return 1;
    }

    // Each row with the file it came from: a packed row unpacked, and, with a
    // description, that row's file, which must be those very bytes.
    std::vector<BomRow> rows(kPayloadRowCount);
    // One slot per row: a worker touches only its own index, so no lock is needed, and the
    // failures come out in row order. An empty string means that the row succeeded.
    std::vector<std::string> failures(kPayloadRowCount);
    RunOnEveryCore(kPayloadRowCount, [&](std::size_t row) {
      const std::span<const std::uint8_t> stored = image.Rows[row]->Data;
      try {
        std::vector<std::uint8_t> unpacked;
        std::span<const std::uint8_t> source = stored;
        if (PayloadManifest[row].Form == StoredForm::kContainer) {
          // The bill describes the bytes themselves, and a description's
          // file is compared with them: they are kept.
          struct Kept {
            std::vector<std::uint8_t>& bytes;
            void Write(std::span<const std::uint8_t> block) { bytes.insert(bytes.end(), block.begin(), block.end()); }
          } kept{unpacked};
          SpanSource packed(stored);
          BlockSink sink(kept);
          // With kStop a stream that ends early gives a bad verdict instead of being filled up
          // with zero bits.
          const DecodeVerdict verdict = DecodeContainer(packed, sink, {PastEnd::kStop});
          if (!verdict.Good()) {
            failures[row] = RowLabel(row) + ": " + verdict.Text(std::string(PayloadManifest[row].TargetName));
            return;
          }
          // Set only after the decode, because each insert may move the vector's storage and leave
          // an earlier span dangling.
          source = unpacked;
        }
        std::optional<std::string> name;
        if (description) {
          const std::string& file = description->Rows[row].Source;
          // Description rows are matched to payload rows by index. The lengths must agree as well
          // as the bytes.
          if (!std::ranges::equal(ReadWholeFile(file), source)) {
            // A row stored as it is still has source pointing at the stored bytes; only an
            // unpacked one gets the word "packed".
            failures[row] = RowLabel(row) + ": " + file + " is not the file that the launcher carries" +
                            (source.data() == stored.data() ? "" : " packed");
            return;
          }
          name = FileNameOf(file);
        }
        rows[row] = DescribeRow(row, stored, source, name);
      } catch (const std::exception& e) {
        // Kept as text for this row, so the other rows are still checked and reported.
        failures[row] = RowLabel(row) + ": " + e.what();
      }
    });
    bool failed = false;
    for (const std::string& f : failures) {
      if (f.empty()) continue;
      PrintError(kCommand, image.Path + ": " + f);
      failed = true;
    }
    if (failed) {
      PrintError(kCommand, image.Path + ": no bill of materials was written");
      return 1;
    }

    // Gets the bytes with any signature still in place, unlike the comparison in IsMadeFrom.
    LauncherBom bom = DescribeLauncherFile(options.Launcher, image.Bytes);
    bom.Rows = std::move(rows);
    // Without --stub and without a carried stub the input stays empty, for which IsMadeFrom
    // returns false.
    const StubInput stub = options.Stub.empty() && EmbeddedStub().empty() ? StubInput{} : LoadStub(options.Stub);
    if (IsMadeFrom(image, stub.Bytes)) bom.Stub = DescribeStub(stub);
    WriteBom(out, CycloneDxJson(bom));
    if (!options.Quiet) {
      // With the bill on standard output, this line would end up inside the JSON.
      if (out != "-")
        PrintText(stdout, "%s: the bill of materials of %s (CycloneDX %s)\n", out.c_str(), image.Path.c_str(),
                  kCycloneDxVersion);
      // A warning only: the bill has been written and the exit status stays 0.
      if (!bom.Stub.Known)
        PrintError(kCommand, image.Path + ": not made from " +
                                 (stub.Bytes.empty() ? std::string("a stub that this hzl knows") : stub.Name) +
                                 ": the bill names the stub without its digest and parts (--stub FILE names "
                                 "the stub it was made from)");
    }
    return 0;
  });
}

}  // namespace

Command SetupSbom(CLI::App& hzl) {
  auto options = std::make_shared<SbomOptions>();
  CLI::App* c = AddCommand(hzl, kCommand, "write the bill of materials (CycloneDX) of a built launcher",
                           "expected LAUNCHER.exe and at most one OUT", HelpText());
  AddFileArgument(c, "LAUNCHER.exe", options->Launcher, "the built launcher");
  // Added directly as a plain option, which CLI11 does not require, so OUT can be left out.
  c->add_option("OUT", options->Out, "the bill to write (default: standard output)")->type_name("");
  c->add_option("--description", options->Description, "the payload description it was made from")
      ->type_name("FILE");
  c->add_option("--stub", options->Stub,
                EmbeddedStub().empty() ? "the launcher stub it was made from"
                                       : "the stub it was made from (default: the one hzl carries)")
      ->type_name("FILE");
  AddQuiet(c, options->Quiet, "print nothing but errors");
  return {c, [options] { return RunSbom(*options); }};
}
