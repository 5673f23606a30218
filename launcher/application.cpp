#include "launcher/application.h"

std::string InitialCaption(std::string_view module_path) {
  const std::size_t slash = module_path.find_last_of('\\');
  std::string_view name =
      slash == std::string_view::npos ? module_path : module_path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);

  std::string caption(name);
  for (std::size_t i = 1; i < caption.size(); ++i) {
    // Byte-wise on purpose: only A to Z change, as in every ANSI code page.
    if (caption[i] >= 'A' && caption[i] <= 'Z')
      caption[i] = static_cast<char>(caption[i] - 'A' + 'a');
  }
  return caption;
}
