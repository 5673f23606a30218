// Where a launcher keeps its payload, for those that write it (hzl
// make-launcher, the tests' make_test_launcher, through launcher_writer's
// PayloadRowResource and DigestTableResource) and the one that reads it
// (launcher_image): row r of the payload table is the resource
// FILE/TEST<r+1>, the digest table RCDATA/DIGESTS, both in the neutral
// language, as the launcher looks them up (base/launcher_contract.h). hzl
// build-payload's resource script names them from the same constants.
#pragma once

#include <cstddef>
#include <string>

#include "base/launcher_contract.h"
#include "base/payload_manifest.h"
#include "tools/launcher_reader/pe_resources.h"

inline ResourceId PayloadRowType() { return ResourceId::FromName(std::string(kPayloadResourceType)); }
// `row` counts from 0.
inline ResourceId PayloadRowName(std::size_t row) {
  return ResourceId::FromName(StoredResourceName(PayloadManifest[row]));
}
inline ResourceId DigestTableType() { return ResourceId::FromNumber(kDigestResourceType); }
inline ResourceId DigestTableName() { return ResourceId::FromName(std::string(kDigestResourceName)); }
