/*
 * Makes the launcher's resources from generated row contents and hands them out as a list, as a
 * built image, or as source files with a description on disk. LauncherLikeResources gathers
 * manifest, strings and rows, packs the container rows and then has RecordDigests add the table.
 * The digests describe the bytes as they stand at that call, so a test that changes a row later
 * must record again if table and row are to agree.
 */
#include "tests/host/launcher_like.h"

#include <stdexcept>

#include "base/launcher_contract.h"
#include "base/payload_digests.h"
#include "base/payload_manifest.h"
#include "lzh/encoder.h"
#include "tests/host/test_support.h"

namespace payload_test {

std::string GoodManifest() {
  return ReadFileText(std::string(VELMORA_TEST_DATA_DIR) + "/../../resources/launcher.manifest");
}

// The length grows by 40 lines a row: row 0 is its heading alone, row 23 has 920 lines after it.
// The target name in the heading makes rows differ.
std::vector<std::uint8_t> LauncherLikeContent(std::size_t row) {
  std::string text = "row " + std::to_string(row + 1) + " " + std::string(PayloadManifest[row].TargetName) + "\n";
  // Some rows long enough that the encoder finds copies.
  for (std::size_t i = 0; i < row * 40; ++i) text += "line " + std::to_string(i % 7) + " of the sample row\n";
  return {text.begin(), text.end()};
}

std::string WriteLauncherLikeDescription(const std::filesystem::path& folder,
                                        const std::function<std::vector<std::uint8_t>(std::size_t row)>& content) {
  std::filesystem::create_directories(folder / "src");
  std::string text;
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const std::string name(PayloadManifest[i].TargetName);
    WriteFileBytes(folder / "src" / name, content(i));
    text += name + " = src/" + name + "\n";
  }
  const std::string path = (folder / "payload.txt").string();
  WriteFileBytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return path;
}

std::vector<TestResource> LauncherLikeResources() {
  std::vector<TestResource> r;
  const std::string manifest = GoodManifest();
  r.push_back({ResourceId::FromNumber(24), ResourceId::FromNumber(1), 1031, {manifest.begin(), manifest.end()}});
  r.push_back(StringTableBlock(65438, {"Exception %s im Modul %s bei %p.\n%s%s", "Anwendungsfehler"}, 0));
  for (std::size_t row = 0; row < PayloadManifest.size(); ++row) {
    const std::string name = StoredResourceName(PayloadManifest[row]);
    std::vector<std::uint8_t> data = LauncherLikeContent(row);
    // Packed before RecordDigests runs, so the table holds the digest of the container and not of
    // its content.
    if (PayloadManifest[row].Form == StoredForm::kContainer) data = EncodeContainer(data);
    r.push_back(NamedResource("FILE", name, 0, std::move(data)));
  }
  RecordDigests(r);
  return r;
}

void RecordDigests(std::vector<TestResource>& resources) {
  const ResourceId table_type = ResourceId::FromNumber(kDigestResourceType);
  const ResourceId table_name = ResourceId::FromName(std::string(kDigestResourceName));
  PayloadDigests digests;
  // Starting from the present table keeps the entries of rows that `resources` lacks.
  for (const TestResource& x : resources)
    if (x.Type == table_type && x.Name == table_name) digests = ReadDigestTable(x.Data).Digests;
  for (std::size_t row = 0; row < PayloadManifest.size(); ++row) {
    const std::string name = StoredResourceName(PayloadManifest[row]);
    for (const TestResource& x : resources)
      if (x.Type == ResourceId::FromName("FILE") && x.Name == ResourceId::FromName(name))
        digests.Entries[row] = EntryOf(x.Data);
  }
  // Taken from the generated content, whatever container `resources` now holds for that row.
  digests.Entries[kInstallerDigestEntry] = EntryOf(LauncherLikeContent(kInstallerRow));
  const auto table = WriteDigestTable(digests);
  // Erasing first leaves one table, now last in the list; references from DigestTable do not
  // survive this.
  std::erase_if(resources, [&](const TestResource& x) { return x.Type == table_type && x.Name == table_name; });
  resources.push_back({table_type, table_name, 0, {table.begin(), table.end()}});
}

TestResource& DigestTable(std::vector<TestResource>& resources) {
  for (TestResource& x : resources)
    if (x.Type == ResourceId::FromNumber(kDigestResourceType) &&
        x.Name == ResourceId::FromName(std::string(kDigestResourceName)))
      return x;
  throw std::logic_error("no digest table");
}

std::vector<std::uint8_t> LauncherLikeImage() { return BuildTestImage(LauncherLikeResources()).Bytes; }

}  // namespace payload_test
