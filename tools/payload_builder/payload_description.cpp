/*
 * Turns "TARGET = FILE" text into a table of source files and tests those files on disk. Parsing
 * fills one row per manifest entry, at the same index as in PayloadManifest; the source check then
 * walks those rows and adds the file sizes. Both stages append to a problem list owned by the
 * caller and carry on, so throwing is left to the three public functions at the end, which raise
 * one DescriptionError if the list is not empty.
 */
#include "tools/payload_builder/payload_description.h"

#include "lzh/format.h"
#include "tools/file_io/file_io.h"

namespace {

std::string_view Trim(std::string_view s) {
  // '\n' is not in the set because lines are already split at it; '\r' is, so CRLF text parses the
  // same as LF text.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Gives the index shared by PayloadManifest and the description's Rows, or -1. The match is exact,
// including case.
int FindRow(std::string_view target) {
  for (std::size_t i = 0; i < PayloadManifest.size(); ++i)
    if (PayloadManifest[i].TargetName == target) return static_cast<int>(i);
  return -1;
}


std::string JoinProblems(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) {
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

// The file's size, or a problem text; reads its first bytes into `head`.
// The type is looked at before the file is opened: opening a FIFO would wait
// for a writer.
std::string CheckReadableFile(const std::string& path, std::uint64_t& size, std::uint8_t (&head)[4],
                              std::size_t& head_size) {
  std::string cause;
  switch (KindOf(path, &cause)) {
    case FileKind::kMissing: return cause;
    case FileKind::kFolder: return "is a folder, not a file";
    case FileKind::kOther: return "is not a regular file";
    case FileKind::kRegular: break;
  }
  try {
    InputFile in(path);
    if (!in.IsRegular()) return "changed while it was looked at";
    size = in.Size();
    head_size = in.Read(head, sizeof head);
  } catch (const std::exception& e) {
    // The message names the file, which the caller has named already.
    std::string what = e.what();
    // rfind with position 0 matches only at the start. For path "a.txt", "a.txt: denied" loses 5 +
    // 2 characters and leaves "denied".
    if (what.rfind(path + ": ", 0) == 0) what.erase(0, path.size() + 2);
    return "cannot be read: " + what;
  }
  // An empty text means success; only then are size and head both filled in.
  return {};
}

}  // namespace

// The base class is initialized before the member, so the messages are joined before the vector is
// moved from.
DescriptionError::DescriptionError(std::vector<std::string> problems)
    : std::runtime_error(JoinProblems(problems)), problems_(std::move(problems)) {}

namespace {

PayloadDescription ParseInto(std::string_view text, const std::string& name, const std::string& base_dir,
                             std::vector<std::string>& problems) {
  PayloadDescription d;
  d.Name = name;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 mark that editors add
  int line_number = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so messages give the line number an
    // editor shows.
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    // The last line may lack a '\n'. Then end is npos, and end + 1 would wrap to 0, remove nothing
    // and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    const std::string where = name + ":" + std::to_string(line_number) + ": ";
    // Only the first '=' splits the line, so a file name may contain one: "a = b=c.txt" gives the
    // file "b=c.txt".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      problems.push_back(where + "expected 'TARGET = FILE', found '" + std::string(line) + "'");
      continue;
    }
    const std::string_view target = Trim(line.substr(0, eq));
    const std::string_view file = Trim(line.substr(eq + 1));
    const int row = FindRow(target);
    // A misspelt target fills no row, so the row that was meant is also reported as missing after
    // the loop, unless another line names it.
    if (row < 0) {
      problems.push_back(where + "unknown row '" + std::string(target) + "' (file " + std::string(file) +
                         "): not one of the 24 target names of the payload table");
      continue;
    }
    DescriptionRow& r = d.Rows[static_cast<std::size_t>(row)];
    // Line doubles as the "already named" mark. The first mention wins, and a repeat leaves the
    // row as it was.
    if (r.Line != 0) {
      problems.push_back(where + RowLabel(static_cast<std::size_t>(row)) + ": named again, with " +
                         std::string(file) + " (first on line " + std::to_string(r.Line) + ")");
      continue;
    }
    if (file.empty()) {
      problems.push_back(where + RowLabel(static_cast<std::size_t>(row)) + ": no file given");
      // Marks the row as seen although Source stays empty, so it is not reported again as missing
      // and the source check skips it.
      r.Line = line_number;
      continue;
    }
    r.Line = line_number;
    if (IsAbsolutePath(file) || base_dir.empty())
      r.Source = std::string(file);
    else
      // A folder that ends in its separator takes the name as it is.
      r.Source = (FolderOfPath(base_dir) == base_dir ? base_dir : base_dir + "/") + std::string(file);
  }
  for (std::size_t i = 0; i < d.Rows.size(); ++i)
    if (d.Rows[i].Line == 0)
      problems.push_back(name + ": " + RowLabel(i) + ": missing: no line gives its file");
  return d;
}

// Rows without a file (missing, or with none given) were reported already.
void CheckSourcesInto(PayloadDescription& d, std::vector<std::string>& problems) {
  for (std::size_t i = 0; i < d.Rows.size(); ++i) {
    DescriptionRow& r = d.Rows[i];
    if (r.Source.empty()) continue;
    const std::string where = d.Name + ":" + std::to_string(r.Line) + ": " + RowLabel(i) + ": " + r.Source + ": ";
    std::uint8_t head[4] = {};
    std::size_t head_size = 0;
    const std::string problem = CheckReadableFile(r.Source, r.SourceSize, head, head_size);
    if (!problem.empty()) {
      problems.push_back(where + problem);
      continue;
    }
    // The size limit and the signature test apply only to rows stored as containers; other rows
    // need just a readable regular file.
    if (PayloadManifest[i].Form != StoredForm::kContainer) continue;
    if (r.SourceSize > kMaxDecodedSize)
      problems.push_back(where + "too large to pack (" + std::to_string(r.SourceSize) +
                         " bytes; a container holds less than 2 GiB)");
    else if (ParseContainerHeader({head, head_size}).Signed())
      // Packed twice, the launcher would decode it to the container itself.
      problems.push_back(where + "is already a \"!HZL\" container; give the unpacked file, the build packs it");
  }
}

}  // namespace

PayloadDescription ParseDescription(std::string_view text, const std::string& name,
                                    const std::string& base_dir) {
  std::vector<std::string> problems;
  PayloadDescription d = ParseInto(text, name, base_dir, problems);
  if (!problems.empty()) throw DescriptionError(std::move(problems));
  return d;
}

// Sizes are written into the caller's object as the rows are checked, so some may already be set
// when this throws.
void CheckDescriptionSources(PayloadDescription& d) {
  std::vector<std::string> problems;
  CheckSourcesInto(d, problems);
  if (!problems.empty()) throw DescriptionError(std::move(problems));
}

PayloadDescription LoadDescription(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  const std::string base_dir = FolderOfPath(path);
  // Every problem at once: a misspelt row and a missing file in one report.
  std::vector<std::string> problems;
  PayloadDescription d =
      ParseInto(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path, base_dir, problems);
  // Runs even after parse problems. That works because ParseInto still returns the rows it could
  // fill, and rows with an empty Source are passed over.
  CheckSourcesInto(d, problems);
  if (!problems.empty()) throw DescriptionError(std::move(problems));
  return d;
}
