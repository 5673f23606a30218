// Fuzzes the decode driver with whole container files: it must return 1 with
// the same bytes as the in-memory decode, or raise the same message as the
// in-memory decode and leave no output file behind.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/little_endian.h"
#include "lzh/driver.h"
#include "lzh/format.h"
#include "tests/host/codec_support.h"

namespace {

constexpr std::int32_t kMaxSize = 8192;

// The scratch folder, made once; a plain array, so that it outlives every
// static object for the clean-up at exit.
char folder[4096];

void RemoveFolder() {
  ::unlink((std::string(folder) + "/in").c_str());
  ::unlink((std::string(folder) + "/out").c_str());
  ::rmdir(folder);
}

std::string Folder() {
  if (folder[0] == '\0') {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/driver-fuzz-XXXXXX";
    if (pattern.size() >= sizeof folder) std::abort();
    std::memcpy(folder, pattern.c_str(), pattern.size() + 1);
    if (::mkdtemp(folder) == nullptr) std::abort();
    std::atexit(RemoveFolder);
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> container(data, data + size);
  // Keep each run short: the driver decodes what the header declares, with
  // no limit of its own, so a declared size is cut down to at most kMaxSize.
  if (container.size() >= kContainerHeaderSize) {
    const std::int32_t declared = static_cast<std::int32_t>(ReadLe32(container.data() + 4));
    if (declared > 0)
      WriteLe32(container.data() + 4, static_cast<std::uint32_t>(declared % (kMaxSize + 1)));
  }
  const std::string in = Folder() + "/in";
  const std::string out = Folder() + "/out";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(container.data()),
            static_cast<std::streamsize>(container.size()));
  }
  std::string expected_message;
  std::vector<std::uint8_t> expected;
  try {
    expected = DecodeAsLauncher(container, in);
  } catch (const Exception& e) {
    expected_message = e.Message();
  }

  std::string message;
  try {
    DecodeFile(in, out);
  } catch (const Exception& e) {
    message = e.Message();
  }
  if (message != expected_message) std::abort();
  if (message.empty()) {
    std::ifstream f(out, std::ios::binary);
    const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(f)),
                                            std::istreambuf_iterator<char>());
    if (written != expected) std::abort();
  } else if (::access(out.c_str(), F_OK) == 0) {
    std::abort();  // a failed decode must remove its output
  }
  ::unlink(out.c_str());
  return 0;
}
