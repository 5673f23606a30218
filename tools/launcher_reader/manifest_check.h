// Checks the launcher's application manifest: the XML declaration (UTF-8,
// standalone), and each element and value that makes Windows start the
// launcher with administrator rights, with version 6 of the common controls,
// on the four supported systems in their order. Namespaces are resolved, so
// that a prefixed element counts the same as one under a default namespace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every way in which the manifest differs from what the launcher needs; empty
// when it is right.
std::vector<std::string> CheckManifest(std::string_view xml);
