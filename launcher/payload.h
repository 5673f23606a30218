// Writing one payload resource to one file.
#pragma once

#include <string>
#include <string_view>

// Looks up the resource `name` of type `type` in the own executable and
// writes its bytes, straight from the mapped image and in one write call, to
// `path` (created, or truncated, with share mode 0). Returns true; every
// failure raises instead:
//   EResNotFound   "Ressource <name> nicht gefunden": missing or not loadable
//   EFCreateError  "Kann Datei <path> nicht erstellen": nothing changed on disk
//   EWriteError    "Stream-Write-Fehler ": the short file is left as it is
bool ExtractPayloadFile(std::string_view type, std::string_view name, const std::string& path);
