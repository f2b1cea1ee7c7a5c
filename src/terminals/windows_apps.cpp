#include "src/terminals/windows_apps.hpp"

#include <string>

namespace nolvo::terminals {

bool is_windows_apps_path(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text.find("\\microsoft\\windowsapps\\") != std::string::npos;
}

}  // namespace nolvo::terminals
