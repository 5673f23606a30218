#include "tests/host/launcher_like.h"

#include <stdexcept>

#include "base/launcher_contract.h"
#include "base/payload_digests.h"
#include "base/payload_manifest.h"
#include "lzh/encoder.h"

namespace payload_test {

const char kGoodManifest[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity version="1.0.0.0" processorArchitecture="X86" name="Setup" type="win32"/>
  <description>Kestrune PreInstall-Setup</description>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows 8.1 -->
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <!-- Windows Vista -->
      <supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>
      <!-- Windows 7 -->
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <!-- Windows 8 -->
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
    </application>
  </compatibility>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        publicKeyToken="6595b64144ccf1df" language="*" processorArchitecture="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
)";

std::vector<std::uint8_t> LauncherLikeContent(std::size_t row) {
  std::string text = "row " + std::to_string(row + 1) + " " + std::string(PayloadManifest[row].TargetName) + "\n";
  // Some rows long enough that the encoder finds copies.
  for (std::size_t i = 0; i < row * 40; ++i) text += "line " + std::to_string(i % 7) + " of the sample row\n";
  return {text.begin(), text.end()};
}

std::vector<TestResource> LauncherLikeResources() {
  std::vector<TestResource> r;
  const std::string manifest = kGoodManifest;
  r.push_back({ResourceId::FromNumber(24), ResourceId::FromNumber(1), 1031, {manifest.begin(), manifest.end()}});
  r.push_back(StringTableBlock(65438, {"Exception %s im Modul %s bei %p.\n%s%s", "Anwendungsfehler"}, 0));
  for (std::size_t row = 0; row < PayloadManifest.size(); ++row) {
    std::string name(PayloadManifest[row].ResourceName);
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::vector<std::uint8_t> data = LauncherLikeContent(row);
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
  for (const TestResource& x : resources)
    if (x.Type == table_type && x.Name == table_name) digests = ReadDigestTable(x.Data).Digests;
  for (std::size_t row = 0; row < PayloadManifest.size(); ++row) {
    std::string name(PayloadManifest[row].ResourceName);
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const TestResource& x : resources)
      if (x.Type == ResourceId::FromName("FILE") && x.Name == ResourceId::FromName(name))
        digests.Entries[row] = EntryOf(x.Data);
  }
  digests.Entries[kInstallerDigestEntry] = EntryOf(LauncherLikeContent(kInstallerRow));
  const auto table = WriteDigestTable(digests);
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
