// Replays the saved cases of a fuzz target without libFuzzer: every file in
// the folder given as the one argument goes through LLVMFuzzerTestOneInput
// once. A case that fails aborts the program; an empty folder is an error, so
// that a misplaced corpus is noticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> cases;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1], error))
    if (entry.is_regular_file()) cases.push_back(entry.path());
  if (error || cases.empty()) {
    std::fprintf(stderr, "%s: no saved cases in %s\n", argv[0], argv[1]);
    return 1;
  }
  std::sort(cases.begin(), cases.end());
  for (const auto& path : cases) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // libFuzzer never passes a null pointer, even for an empty input.
    static const std::uint8_t empty = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &empty : reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           bytes.size());
  }
  std::printf("%zu cases replayed, none failed\n", cases.size());
  return 0;
}
