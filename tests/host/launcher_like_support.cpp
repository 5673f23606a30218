#include "tests/host/launcher_like.h"

#include "base/payload_manifest.h"
#include "lzh/encoder.h"
#include "tests/host/test_support.h"

namespace payload_test {

std::string GoodManifest() {
  return ReadFileText(std::string(VELMORA_TEST_DATA_DIR) + "/../../resources/launcher.manifest");
}

std::vector<std::uint8_t> LauncherLikeContent(std::size_t row) {
  std::string text = "row " + std::to_string(row + 1) + " " + std::string(PayloadManifest[row].TargetName) + "\n";
  // Some rows long enough that the encoder finds copies.
  for (std::size_t i = 0; i < row * 40; ++i) text += "line " + std::to_string(i % 7) + " of the sample row\n";
  return {text.begin(), text.end()};
}

std::vector<TestResource> LauncherLikeResources() {
  std::vector<TestResource> r;
  const std::string manifest = GoodManifest();
  r.push_back({ResourceId::FromNumber(24), ResourceId::FromNumber(1), 1031, {manifest.begin(), manifest.end()}});
  r.push_back(StringTableBlock(65438, {"Exception %s im Modul %s bei %p.\n%s%s", "Anwendungsfehler"}, 0));
  for (std::size_t row = 0; row < PayloadManifest.size(); ++row) {
    const std::string name = StoredResourceName(PayloadManifest[row]);
    std::vector<std::uint8_t> data = LauncherLikeContent(row);
    if (PayloadManifest[row].Form == StoredForm::kContainer) data = EncodeContainer(data);
    r.push_back(NamedResource("FILE", name, 0, std::move(data)));
  }
  return r;
}

std::vector<std::uint8_t> LauncherLikeImage() { return BuildTestImage(LauncherLikeResources()).Bytes; }

}  // namespace payload_test
