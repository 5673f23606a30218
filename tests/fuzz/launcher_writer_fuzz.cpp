// Fuzz target: the launcher writer on stubs that may be damaged or foreign.
// Any input must end in a StubError or in a launcher that the resource
// reader reads back with the stub's resources and the added ones, never in a
// read or write outside the buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "tools/launcher_reader/pe_resources.h"
#include "tools/launcher_writer/launcher_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> stub(data, size);
  static const std::vector<std::uint8_t> row = {'r', 'o', 'w'};
  static const std::vector<std::uint8_t> digests(616, 0xD1);
  const std::vector<NewResource> added = {
      {ResourceId::FromName("FILE"), ResourceId::FromName("TEST1"), 0, row},
      {ResourceId::FromNumber(10), ResourceId::FromName("DIGESTS"), 0, digests},
  };
  std::vector<std::uint8_t> made;
  try {
    made = MakeLauncherImage(stub, added);
  } catch (const StubError&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;  // a launcher that would not fit into 4 GiB
  }
  // What the stub held and what was added, all found again in the launcher.
  const std::vector<ResourceEntry> before = ReadResources(stub);
  const std::vector<ResourceEntry> after = ReadResources(made);
  if (after.size() != before.size() + added.size()) std::abort();
  for (const NewResource& r : added) {
    const ResourceEntry* e = FindResource(after, r.Type, r.Name, r.Language);
    if (!e || !std::equal(e->Data.begin(), e->Data.end(), r.Data.begin(), r.Data.end())) std::abort();
  }
  return 0;
}
