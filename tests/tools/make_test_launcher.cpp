// make_test_launcher: fills the launcher stub with a payload that hzl
// build-payload wrote (OUTDIR/files/ and OUTDIR/digests.bin), as hzl
// make-launcher would, but can leave a row out or carry another file in a
// row's place. The end-to-end tests need such launchers (a row missing, a
// stored file that does not match its recorded digest), which hzl rightly
// refuses to make; this tool is built for the tests only and never ships.
//
//   make_test_launcher --stub STUB [--leave-out ROW] [--row ROW=FILE]...
//                      PAYLOAD_DIR OUT.exe
//
// ROW counts from 1, as the payload table's rows do. The digest table is
// carried as the build wrote it, whatever the rows hold.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/launcher_contract.h"
#include "base/payload_manifest.h"
#include "tools/file_io/file_io.h"
#include "tools/launcher_writer/launcher_writer.h"
#include "tools/payload_builder/payload_build.h"

namespace {

constexpr const char kUsage[] =
    "usage: make_test_launcher --stub STUB [--leave-out ROW] [--row ROW=FILE]... PAYLOAD_DIR OUT.exe\n";

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "make_test_launcher: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

std::size_t ParseRow(std::string_view text) {
  std::size_t row = 0;
  if (text.empty() || text.size() > 2) Usage("not a row number: " + std::string(text));
  for (char c : text) {
    if (c < '0' || c > '9') Usage("not a row number: " + std::string(text));
    row = row * 10 + static_cast<std::size_t>(c - '0');
  }
  if (row < 1 || row > kPayloadRowCount) Usage("no such row: " + std::string(text));
  return row - 1;
}

struct Options {
  std::string Stub;
  std::string PayloadDir;
  std::string Out;
  std::set<std::size_t> LeftOut;
  std::map<std::size_t, std::string> Replaced;
};

Options ParseArguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--stub" && has_value) {
      options.Stub = argv[++i];
    } else if (arg == "--leave-out" && has_value) {
      options.LeftOut.insert(ParseRow(argv[++i]));
    } else if (arg == "--row" && has_value) {
      const std::string value = argv[++i];
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals + 1 == value.size()) Usage("--row takes ROW=FILE: " + value);
      const std::size_t row = ParseRow(std::string_view(value).substr(0, equals));
      if (!options.Replaced.emplace(row, value.substr(equals + 1)).second)
        Usage("row " + std::to_string(row + 1) + " is given twice");
    } else if (arg.starts_with("-")) {
      Usage("unknown option or missing value: " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (options.Stub.empty()) Usage("--stub STUB is required");
  if (positional.size() != 2) Usage("expected PAYLOAD_DIR and OUT.exe");
  options.PayloadDir = positional[0];
  options.Out = positional[1];
  for (std::size_t row : options.LeftOut)
    if (options.Replaced.contains(row)) Usage("row " + std::to_string(row + 1) + " is both left out and replaced");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArguments(argc, argv);
  try {
    const std::vector<std::uint8_t> stub = ReadWholeFile(options.Stub);
    const std::vector<std::uint8_t> digests =
        ReadWholeFile(options.PayloadDir + "/" + kDigestTableName);
    // Every row's bytes stay read until the image is made: the resources
    // only point at them.
    std::vector<std::vector<std::uint8_t>> stored(kPayloadRowCount);
    std::vector<NewResource> resources;
    for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
      if (options.LeftOut.contains(row)) continue;
      const auto replaced = options.Replaced.find(row);
      const std::string file = replaced != options.Replaced.end()
                                   ? replaced->second
                                   : options.PayloadDir + "/files/" + std::string(PayloadManifest[row].TargetName);
      stored[row] = ReadWholeFile(file);
      resources.push_back(PayloadRowResource(row, stored[row]));
    }
    resources.push_back(DigestTableResource(digests));
    WriteWholeFile(options.Out, MakeLauncherImage(stub, resources));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_launcher: %s\n", e.what());
    return 1;
  }
  return 0;
}
