// Writing one payload resource to one file, and the digest table that every
// resource is checked against before it is written.
#pragma once

#include <string>
#include <string_view>

#include "base/payload_digests.h"

// The digest table that the build recorded: the resource "DIGESTS" of type
// RT_RCDATA in the own executable. Raises EResNotFound "Ressource DIGESTS
// nicht gefunden" when it is missing and EDigestError when it can't be read.
PayloadDigests LoadRecordedDigests();

// Looks up the resource `name` of type `type` in the own executable, checks
// its bytes against `recorded`, and writes them, straight from the mapped
// image and in one write call, to `path` (created, or truncated, with share
// mode 0). Returns true; every failure raises instead:
//   EResNotFound   "Ressource <name> nicht gefunden": missing or not loadable
//   EDigestError   "Ressource <name> für <path> ist beschädigt (<reason>)":
//                  not what the build recorded; nothing changed on disk
//   EFCreateError  "Kann Datei <path> nicht erstellen": nothing changed on disk
//   EWriteError    "Stream-Write-Fehler ": the short file is left as it is
bool ExtractPayloadFile(std::string_view type, std::string_view name, const std::string& path,
                        const DigestEntry& recorded);
