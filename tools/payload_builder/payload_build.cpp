#include "tools/payload_builder/payload_build.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/launcher_contract.h"
#include "base/parallel.h"
#include "lzh/encoder.h"
#include "lzh/decode.h"
#include "lzh/sources.h"
#include "tools/file_io/file_io.h"
#include "tools/file_io/fs_path.h"

namespace {

void MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(PathFromUtf8(path), ec);
  if (ec) throw std::runtime_error(path + ": " + ec.message());
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(PathFromUtf8(path), ec);
  if (ec) throw std::runtime_error(path + ": " + ec.message());
  return Utf8FromPath(p.lexically_normal());
}

// A path inside a resource-script string: windres reads C escapes there.
std::string RcQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\"\"";
    else out += c;
  }
  return out + "\"";
}

// Make treats blanks, "#", ":" and "$" in a dependency file specially.
std::string MakeEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '#' || c == '\\' || c == ':') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}


// Row 23 decoded as the launcher will decode it: the "Setup.exe" whose
// digest the launcher checks before it starts it. It must be the file itself.
DigestEntry DecodedInstaller(const std::vector<std::uint8_t>& stored, const std::vector<std::uint8_t>& source,
                             const DescriptionRow& r) {
  const std::string name(PayloadManifest[kInstallerRow].TargetName);
  // Compares each block with the file as it comes.
  struct Compared {
    std::span<const std::uint8_t> expected;
    std::size_t at = 0;
    bool same = true;
    void Write(std::span<const std::uint8_t> block) {
      same = same && block.size() <= expected.size() - at &&
             std::equal(block.begin(), block.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
      at += block.size();
    }
  } decoded{source};
  DecodeVerdict verdict;
  try {
    SpanSource packed(stored);
    BlockSink sink(decoded);
    verdict = DecodeContainer(packed, sink, {PastEnd::kStop});
  } catch (const std::exception& e) {
    throw std::runtime_error(RowLabel(kInstallerRow) + ": " + r.Source + ": packed, it does not decode: " + e.what());
  }
  if (!verdict.Good())
    throw std::runtime_error(RowLabel(kInstallerRow) + ": " + r.Source + ": packed, it does not decode: " +
                             verdict.Text(name));
  if (!decoded.same || decoded.at != source.size())
    throw std::runtime_error(RowLabel(kInstallerRow) + ": " + r.Source + ": packed, it does not decode back to the file");
  return EntryOf(source);
}

// Packs or copies one row; the stored bytes go to `keep` when it is given,
// else to the row's output file.
template <typename Advance>
void BuildRow(const PayloadDescription& d, std::size_t row, unsigned encoder_workers, BuiltRow& out,
              DigestEntry& installer, const Advance& advance, std::vector<std::uint8_t>* keep) {
  const DescriptionRow& r = d.Rows[row];
  std::vector<std::uint8_t> data;
  try {
    data = ReadWholeFile(r.Source);
  } catch (const std::exception& e) {
    throw std::runtime_error(RowLabel(row) + ": " + e.what());
  }
  out.SourceSize = data.size();
  std::vector<std::uint8_t> source;
  if (row == kInstallerRow) source = data;
  if (out.Container) {
    std::uint64_t reported = 0;
    try {
      EncoderOptions encoder;
      encoder.workers = encoder_workers;
      data = EncodeContainerWith(data, encoder, [&](std::uint64_t bytes_done) {
        advance(bytes_done - reported);
        reported = bytes_done;
      });
    } catch (const std::exception& e) {
      throw std::runtime_error(RowLabel(row) + ": " + r.Source + ": " + e.what());
    }
    advance(out.SourceSize - reported);
  } else {
    advance(out.SourceSize);
  }
  out.StoredSize = data.size();
  out.Stored = EntryOf(data);
  if (row == kInstallerRow) installer = DecodedInstaller(data, source, r);
  if (keep) {
    *keep = std::move(data);
    return;
  }
  try {
    WriteWholeFile(out.Output, data);
  } catch (const std::exception& e) {
    throw std::runtime_error(RowLabel(row) + ": " + e.what());
  }
}

// Builds every row on the worker threads, the largest first; returns the
// digests for the table. With `stored`, the rows' bytes are kept there
// instead of written to their output files.
PayloadDigests PackRows(const PayloadDescription& d, const PayloadBuildOptions& options, std::vector<BuiltRow>& rows,
                        std::vector<std::vector<std::uint8_t>>* stored) {
  if (stored) stored->assign(kPayloadRowCount, {});
  DigestEntry installer;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    rows[i].Row = i;
    rows[i].Source = d.Rows[i].Source;
    rows[i].Container = PayloadManifest[i].Form == StoredForm::kContainer;
    total += d.Rows[i].SourceSize;
  }

  // The largest rows first, so that no core is left with a big one at the end.
  std::vector<std::size_t> order(kPayloadRowCount);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return d.Rows[a].SourceSize > d.Rows[b].SourceSize;
  });

  // Each row's bytes are pushed to the caller's progress as they are done,
  // one call at a time.
  std::mutex progress_lock;
  std::uint64_t done = 0;
  const auto advance = [&](std::uint64_t bytes) {
    if (!options.Progress) return;
    const std::lock_guard<std::mutex> lock(progress_lock);
    done += bytes;
    options.Progress(done, total);
  };
  // At most options.Threads threads in all, this one among them: as many rows
  // at once as there are threads (every core is busy as long as rows are
  // left, the largest done first), and what is left over shared out among
  // those rows' encoders as worker threads.
  const std::size_t threads =
      options.Threads != 0 ? options.Threads : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t rows_at_once = std::min(threads, order.size());
  const auto encoder_workers = static_cast<unsigned>((threads - rows_at_once) / rows_at_once);

  std::vector<std::exception_ptr> failures(kPayloadRowCount);
  std::atomic<bool> failed{false};
  RunInParallel(order.size(), static_cast<unsigned>(rows_at_once), [&](std::size_t k) {
    // After a failure, the rows not yet begun are left: the build fails anyway.
    if (failed) return;
    const std::size_t row = order[k];
    try {
      BuildRow(d, row, encoder_workers, rows[row], installer, advance, stored ? &(*stored)[row] : nullptr);
    } catch (...) {
      failures[row] = std::current_exception();
      failed = true;
    }
  });
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
  if (options.Progress) options.Progress(total, total);

  PayloadDigests digests;
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) digests.Entries[i] = rows[i].Stored;
  digests.Entries[kInstallerDigestEntry] = installer;
  return digests;
}

}  // namespace

PackedPayload PackPayload(const PayloadDescription& d, const PayloadBuildOptions& options) {
  PackedPayload packed;
  packed.Rows.resize(kPayloadRowCount);
  packed.Digests = PackRows(d, options, packed.Rows, &packed.Stored);
  packed.DigestTable = WriteDigestTable(packed.Digests);
  return packed;
}

PayloadBuildResult BuildPayload(const PayloadDescription& d, const std::string& outdir,
                                   const PayloadBuildOptions& options) {
  const std::string root = Absolute(outdir);
  const std::string files = root + "/files";
  MakeFolders(files);
  const std::string script = root + "/" + kPayloadScriptName;
  // No output may be one of the files it is built from.
  std::vector<std::string> inputs{d.Name};
  for (const DescriptionRow& r : d.Rows) inputs.push_back(r.Source);
  RefuseOutputOverInputs(script, inputs);
  for (std::size_t i = 0; i < kPayloadRowCount; ++i)
    RefuseOutputOverInputs(files + "/" + std::string(PayloadManifest[i].TargetName), inputs);
  RefuseOutputOverInputs(root + "/" + kDigestTableName, inputs);
  // The script's output is made first, so that it takes the permission bits
  // of the old script, which is then removed until the new one is complete.
  OutputFile script_output(script);
  RemoveRegularFile(script, true);

  std::vector<BuiltRow> rows(kPayloadRowCount);
  for (std::size_t i = 0; i < kPayloadRowCount; ++i)
    rows[i].Output = files + "/" + std::string(PayloadManifest[i].TargetName);
  const PayloadDigests digests = PackRows(d, options, rows, nullptr);
  const std::string table_path = root + "/" + kDigestTableName;
  const auto table = WriteDigestTable(digests);
  WriteWholeFile(table_path, table);

  const std::string text = PayloadScript(rows, table_path);
  script_output.Write(text.data(), text.size());
  script_output.Commit();
  return {std::move(rows), digests, table_path, script};
}

std::string PayloadScript(const std::vector<BuiltRow>& rows, const std::string& digest_table) {
  std::string text =
      "// The launcher's payload, written by \"hzl build-payload\": do not edit.\n"
      "// Type \"FILE\", names TEST1 to TEST24, neutral language, in the order of the payload table.\n";
  // Where the launcher looks for them, as launcher_reader/payload_resources.h
  // says; "LANGUAGE 0, 0" is the neutral language.
  static_assert(kNeutralLanguage == 0);
  for (const BuiltRow& r : rows) {
    const PayloadRow& m = PayloadManifest[r.Row];
    text += StoredResourceName(m) + " " + std::string(kPayloadResourceType) + " LANGUAGE 0, 0 " +
            RcQuote(r.Output) + "  // " + std::string(m.TargetName) + "\n";
  }
  text += "// What the launcher checks every file against before it writes or starts it.\n";
  text += std::string(kDigestResourceName) + " RCDATA LANGUAGE 0, 0 " + RcQuote(digest_table) + "\n";
  return text;
}

std::string PayloadDepfile(const PayloadDescription& d, const std::string& script_path,
                           const std::vector<std::string>& more_inputs) {
  std::string text = MakeEscape(script_path) + ":";
  text += " \\\n  " + MakeEscape(Absolute(d.Name));
  for (const DescriptionRow& r : d.Rows) text += " \\\n  " + MakeEscape(Absolute(r.Source));
  for (const std::string& input : more_inputs) text += " \\\n  " + MakeEscape(Absolute(input));
  return text + "\n";
}
