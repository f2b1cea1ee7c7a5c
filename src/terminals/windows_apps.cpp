/*
 * Compares a normalised copy of the path's text and never touches the disk.
 */
#include "src/terminals/windows_apps.hpp"

#include <algorithm>
#include <string>

#include "base/unicode.hpp"

namespace nolvo::terminals {

bool is_windows_apps_path(std::string_view path) {
  std::string text = unicode::ascii_lower(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  // The final backslash keeps out names like WindowsAppsX.
  return text.find("\\microsoft\\windowsapps\\") != std::string::npos;
}

}  // namespace nolvo::terminals
