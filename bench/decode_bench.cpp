// Decoding speed, in MB/s of output (1 MB = 10^6 bytes).
//
// Both go through the one decode call (lzh/decode.h). Driver/<group>: the
// decode driver (DecompressFile), the block input and the block sink over
// real files (in /dev/shm where it exists, so that the disk is not measured),
// with the driver's open, header reads, flush and close. Memory/<group>: the
// decode as the launcher makes it, from the container in memory with zero
// bits past the end, its blocks copied into memory where the launcher writes
// them to a file.
//
// Groups: the corpus that bench/make-corpus builds (build/corpus/binaries/*.dll
// and build/corpus/text/*.txt), packed once into containers beside a copy of
// each file, and the fixtures of tests/data. Run from the project folder, or
// set VELMORA_SOURCE_DIR.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "lzh/decode.h"
#include "lzh/driver.h"
#include "lzh/format.h"
#include "lzh/sources.h"
#if __has_include("lzh/encoder.h")
#include "lzh/encoder.h"
#define VELMORA_HAVE_ENCODER 1
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Container {
  std::string path;  // on the scratch file system
  Bytes bytes;
  std::size_t decoded_size;
};

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

fs::path SourceDir() {
  const char* dir = std::getenv("VELMORA_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::current_path();
}

fs::path ScratchDir() {
  static const fs::path dir = [] {
    const std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/velmora-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

std::map<std::string, std::vector<Container>> groups;

// The launcher's decode of `container` into `out`, which has room for the
// declared size and a longest copy; the bytes decoded.
std::size_t DecodeAsLauncher(const Bytes& container, Bytes& out) {
  struct Copied {
    Bytes& out;
    std::size_t size = 0;
    void Write(std::span<const std::uint8_t> block) {
      if (block.size() > out.size() - size) std::abort();
      std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(size));
      size += block.size();
    }
  } copied{out};
  SpanSource source(container);
  BlockSink sink(copied);
  DecodeContainer(source, sink, {PastEnd::kZeroBits});
  return copied.size;
}

void AddContainer(const std::string& group, const std::string& name, Bytes container) {
  Container c;
  c.path = (ScratchDir() / (group + "-" + name)).string();
  c.bytes = std::move(container);
  Bytes out(static_cast<std::size_t>(std::max(0, ParseContainerHeader(c.bytes).DecodedSize)) + kMaxMatch);
  c.decoded_size = DecodeAsLauncher(c.bytes, out);
  WriteAll(c.path, c.bytes);
  groups[group].push_back(std::move(c));
}

// A corpus file packed into a container, kept in build/corpus/packed/ so that
// later runs need not pack it again.
void AddCorpusGroup(const std::string& group, const fs::path& folder, const std::string& ext) {
  if (!fs::is_directory(folder)) return;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ext) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const fs::path packed = folder.parent_path() / "packed" / (file.filename().string() + ".hzl");
    Bytes container;
    if (fs::exists(packed) && fs::last_write_time(packed) >= fs::last_write_time(file)) {
      container = ReadAll(packed);
    } else {
#ifdef VELMORA_HAVE_ENCODER
      std::fprintf(stderr, "packing %s ...\n", file.c_str());
      container = EncodeContainer(ReadAll(file));
      fs::create_directories(packed.parent_path());
      WriteAll(packed, container);
#else
      continue;  // no encoder in this build: only containers packed earlier
#endif
    }
    AddContainer(group, file.filename().string(), std::move(container));
  }
}

void LoadGroups() {
  const fs::path corpus = SourceDir() / "build" / "corpus";
  AddCorpusGroup("binaries", corpus / "binaries", ".dll");
  AddCorpusGroup("text", corpus / "text", ".txt");
  const fs::path data = SourceDir() / "tests" / "data";
  for (const char* name : {"words.hzl", "gpl3.hzl", "random64k.hzl", "zeros1m.hzl"})
    if (fs::exists(data / name)) AddContainer(std::string("fixture-") + name, name, ReadAll(data / name));
}

// Output bytes per second, both as Google Benchmark's bytes_per_second
// (MiB/s) and as MB/s (10^6 bytes), the unit the targets are given in.
void Report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void DecodeThroughDriver(benchmark::State& state, const std::vector<Container>* group) {
  const std::string out = (ScratchDir() / "out").string();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Container& c : *group) {
      if (DecompressFile(c.path, out) != 1) {
        state.SkipWithError("decode failed");
        return;
      }
      bytes += c.decoded_size;
    }
  }
  Report(state, bytes);
}

void DecodeInMemory(benchmark::State& state, const std::vector<Container>* group) {
  std::size_t largest = 0;
  for (const Container& c : *group) largest = std::max(largest, c.decoded_size);
  Bytes out(largest + kMaxMatch);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Container& c : *group) {
      bytes += DecodeAsLauncher(c.bytes, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  Report(state, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  LoadGroups();
  if (groups.count("binaries") == 0 || groups.count("text") == 0)
    std::fprintf(stderr,
                 "note: no packed corpus found (run bench/make-corpus%s); "
                 "measuring the fixtures only\n",
#ifdef VELMORA_HAVE_ENCODER
                 ""
#else
                 ", and build with the encoder"
#endif
    );
  for (const auto& [name, group] : groups) {
    std::size_t in = 0, out = 0;
    for (const Container& c : group) in += c.bytes.size(), out += c.decoded_size;
    std::fprintf(stderr, "%-24s %3zu files, %10zu bytes packed into %10zu\n", name.c_str(),
                 group.size(), out, in);
    benchmark::RegisterBenchmark(("Driver/" + name).c_str(), DecodeThroughDriver, &group)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(("Memory/" + name).c_str(), DecodeInMemory, &group)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(ScratchDir(), ignored);
  return 0;
}
