// Names derived from the running executable's path.
#pragma once

#include <string>
#include <string_view>

// The application window's caption before the title is set: the executable's
// file name without its extension, every letter after the first in lower case
// ("Setup_Velmora2024_Win64.exe" gives "Setup_velmora2024_win64"); the first
// letter stays as it is.
std::string InitialCaption(std::string_view module_path);
