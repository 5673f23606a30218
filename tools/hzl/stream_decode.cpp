#include "tools/hzl/stream_decode.h"

#include <memory>

#include "base/exception.h"
#include "lzh/container.h"
#include "lzh/decoder.h"
#include "lzh/memory_decode.h"
#include "tools/file_io/file_io.h"

namespace {

// The decoder takes plain procedures, so what they work on is module state
// for the one decode that runs.
struct StreamState {
  const ContainerReader* Read = nullptr;
  std::string Name;
  std::int32_t Declared = 0;
  bool AsLauncher = false;
  std::uint8_t In[1 << 16];
  std::size_t InPos = 0;
  std::size_t InCount = 0;
  std::uint64_t ReadsPastEnd = 0;
  OutputFile* Out = nullptr;
  const std::function<void(std::uint64_t, std::int32_t)>* Progress = nullptr;
  std::uint8_t Pending[1 << 16];
  std::size_t PendingCount = 0;
  std::uint64_t Written = 0;
};

StreamState* g_state = nullptr;

void Flush(StreamState& s) {
  s.Out->Write(s.Pending, s.PendingCount);
  s.Written += s.PendingCount;
  s.PendingCount = 0;
  if (*s.Progress) (*s.Progress)(s.Written, s.Declared);
}

void Source(void* buffer, std::uint16_t, std::uint16_t& actual) {
  StreamState& s = *g_state;
  if (s.InPos == s.InCount) {
    s.InPos = 0;
    s.InCount = s.ReadsPastEnd == 0 ? (*s.Read)(s.In, sizeof s.In) : 0;
    if (s.InCount == 0) {
      if (++s.ReadsPastEnd > 1 && !s.AsLauncher)
        throw StreamCutShort(s.Name, s.Declared, s.Written + s.PendingCount);
      actual = 0;
      return;
    }
  }
  *static_cast<std::uint8_t*>(buffer) = s.In[s.InPos++];
  actual = 1;
}

void Sink(void* buffer, std::uint16_t, std::uint16_t& actual) {
  StreamState& s = *g_state;
  if (s.PendingCount == sizeof s.Pending) Flush(s);
  s.Pending[s.PendingCount++] = *static_cast<const std::uint8_t*>(buffer);
  actual = 1;
}

}  // namespace

StreamCutShort::StreamCutShort(const std::string& name, std::int32_t declared, std::uint64_t decoded)
    : std::runtime_error(name + ": the stream is cut short: it ends after " + std::to_string(decoded) + " of the " +
                         std::to_string(declared) + " bytes it declares (" +
                         std::to_string(static_cast<std::uint64_t>(declared) - decoded) + " bytes missing)"),
      declared_(declared),
      decoded_(decoded) {}

StreamDecodeResult DecodeStream(const ContainerReader& read, const std::string& name, OutputFile& out,
                                const StreamDecodeOptions& options) {
  std::uint8_t header[kContainerHeaderSize];
  const std::size_t got = read(header, sizeof header);
  if (got < sizeof header || ReadLe32(header) != kContainerMagic) {
    // The driver refuses such a header before decoding: its verdict, in its
    // words.
    DecodeContainer(std::span<const std::uint8_t>(header, got), name);
    throw std::logic_error(name + ": a refused header was accepted");
  }
  const auto state = std::make_unique<StreamState>();
  StreamState& s = *state;
  s.Read = &read;
  s.Name = name;
  s.Declared = DecodedSizeFromField(ReadLe32(header + kContainerSignatureSize));
  s.AsLauncher = options.AsLauncher;
  s.Out = &out;
  s.Progress = &options.Progress;
  g_state = &s;
  struct Clear {
    ~Clear() { g_state = nullptr; }
  } clear;
  LzhDecode(s.Declared, Source, Sink);
  Flush(s);
  return {s.Declared, s.Written, s.ReadsPastEnd > 1};
}
