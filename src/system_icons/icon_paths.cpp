/*
 * Decides from a path's text and from the file system whether an icon may be asked for, and cuts
 * the icon index off a location text. The rules on the text alone are in is_file_system_path;
 * is_usable_icon_source combines them with the checks that need a policy and the disk. Nothing is
 * kept between calls.
 */
#include "src/system_icons/icon_paths.hpp"

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/terminals/windows_apps.hpp"

namespace nolvo::system_icons {
namespace {

// Requires: `prefix` in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && unicode::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

bool is_file_system_path(std::string_view path) {
  std::string_view text = unicode::trim(path);
  return !text.empty() && text.find("://") == std::string_view::npos && !text.starts_with("::{") &&
         !starts_with_ascii_nocase(text, "shell:");
}

bool is_usable_icon_source(platform::PathPolicy policy, std::string_view path) {
  // Comes before the disk lookup, which would take a relative path from the working folder.
  if (!platform::is_absolute(policy, path)) return false;
  if (!platform::fs().metadata(path, platform::Follow::kYes)) return false;
  std::string text = unicode::lossy_utf8(path);
  return !terminals::is_windows_apps_path(text) && is_file_system_path(text);
}

std::string strip_icon_location_index(std::string_view location) {
  size_t comma = location.rfind(',');
  if (comma == std::string_view::npos) return std::string(location);
  std::string_view index = unicode::trim(location.substr(comma + 1));
  // In "C:\a,b\x.exe" the last comma is followed by "b\x.exe", which is no index, so the whole
  // text is kept.
  if (index.empty() || index.find_first_not_of("-0123456789") != std::string_view::npos) {
    return std::string(location);
  }
  return std::string(location.substr(0, comma));
}

}  // namespace nolvo::system_icons
