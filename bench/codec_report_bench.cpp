// Prints, for every file of the benchmark corpus, the container's size and
// its ratio to gzip -9, and the packing and unpacking speed:
//   codec_report_bench [--repeat N] [--threads N] [--segment BYTES] [FILE|DIR ...]
// (default: build/corpus/binaries and build/corpus/text; --threads: the
// encoder's worker threads, one per core unless given, as hzl pack). Speeds are
// megabytes (10^6) of the plain file per second, the best of N runs (default
// 3): on a shared machine the best run is the one least disturbed by other
// programs. "pack MB/s" is per elapsed second, "CPU" per second of processor
// time summed over the encoder's threads; "unpack MB/s" is the decode as the
// launcher makes it (the decode call from memory, zero bits past the end, in
// blocks), into memory, which also checks that the container decodes to the
// file.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lzh/decode.h"
#include "lzh/encoder.h"
#include "lzh/sources.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The decode as the launcher makes it, every block kept.
std::vector<std::uint8_t> DecodeAsLauncher(std::span<const std::uint8_t> container) {
  struct Kept {
    std::vector<std::uint8_t>& bytes;
    void Write(std::span<const std::uint8_t> block) { bytes.insert(bytes.end(), block.begin(), block.end()); }
  };
  std::vector<std::uint8_t> decoded;
  Kept kept{decoded};
  SpanSource source(container);
  BlockSink sink(kept);
  DecodeContainer(source, sink, {PastEnd::kZeroBits});
  return decoded;
}

std::size_t GzipSize(const fs::path& path) {
  const std::string command = "gzip -9 -c '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  std::size_t total = 0;
  char chunk[1 << 16];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) total += got;
  ::pclose(pipe);
  return total;
}

double Seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timing {
  double wall = 1e300;  // elapsed
  double cpu = 1e300;   // processor time of all threads of this process
};

template <typename F>
Timing Best(int repeat, F&& run) {
  Timing best;
  for (int i = 0; i < repeat; ++i) {
    const double wall = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    run();
    best.wall = std::min(best.wall, Seconds(CLOCK_MONOTONIC) - wall);
    best.cpu = std::min(best.cpu, Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu);
  }
  return best;
}

struct Row {
  std::size_t input = 0, container = 0, gzip = 0;
  Timing pack{0, 0};
  double unpack = 0;  // elapsed seconds
};

void Print(const std::string& name, const Row& r) {
  const double mb = static_cast<double>(r.input) / 1e6;
  std::printf("%-26s %10zu %10zu %10zu %6.3f %9.1f %7.1f %11.1f\n", name.c_str(), r.input,
              r.container, r.gzip,
              r.gzip ? static_cast<double>(r.container) / static_cast<double>(r.gzip) : 0.0,
              mb / r.pack.wall, mb / r.pack.cpu, mb / r.unpack);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  EncoderOptions options;
  options.workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<fs::path> roots;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--threads" && i + 1 < argc) {
      options.workers = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (a == "--segment" && i + 1 < argc) {
      options.segment_size = static_cast<std::size_t>(std::atoll(argv[++i]));
    } else {
      roots.emplace_back(a);
    }
  }
  // The corpus's two groups; the decoder benchmark keeps its containers in
  // build/corpus/packed, which are not plain files to pack.
  if (roots.empty()) {
    roots.emplace_back("build/corpus/binaries");
    roots.emplace_back("build/corpus/text");
  }

  std::vector<fs::path> files;
  for (const fs::path& root : roots) {
    if (fs::is_directory(root)) {
      for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (fs::is_regular_file(root)) {
      files.push_back(root);
    } else {
      std::fprintf(stderr,
                   "codec_report_bench: %s: no such file or folder (run bench/make-corpus)\n",
                   root.string().c_str());
      return 1;
    }
  }
  std::sort(files.begin(), files.end());

  std::printf("%-26s %10s %10s %10s %6s %9s %7s %11s\n", "file", "input", "container", "gzip -9",
              "ratio", "pack MB/s", "CPU", "unpack MB/s");
  std::map<std::string, Row> totals;
  for (const fs::path& file : files) {
    const std::vector<std::uint8_t> input = ReadFile(file);
    Row row;
    std::vector<std::uint8_t> container;
    row.input = input.size();
    row.pack = Best(repeat, [&] { container = EncodeContainerWith(input, options); });
    row.container = container.size();
    std::vector<std::uint8_t> decoded;
    row.unpack = Best(repeat, [&] { decoded = DecodeAsLauncher(container); }).wall;
    if (decoded != input) {
      std::fprintf(stderr, "codec_report_bench: %s does not decode to itself\n",
                   file.string().c_str());
      return 1;
    }
    row.gzip = GzipSize(file);
    Print(file.parent_path().filename().string() + "/" + file.filename().string(), row);

    Row& t = totals[file.parent_path().filename().string()];
    t.input += row.input;
    t.container += row.container;
    t.gzip += row.gzip;
    t.pack.wall += row.pack.wall;
    t.pack.cpu += row.pack.cpu;
    t.unpack += row.unpack;
  }
  for (const auto& [group, t] : totals) Print(group + "/ (all)", t);
  return 0;
}
