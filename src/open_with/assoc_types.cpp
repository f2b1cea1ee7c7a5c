/*
 * Turns a path into the type names used to look up its associations, and filters the texts
 * handlers return down to usable ones.
 */
#include "src/open_with/assoc_types.hpp"

#include "base/unicode.hpp"
#include "platform/fs.hpp"

namespace nolvo::open_with {

std::optional<std::vector<std::string>> association_types(std::string_view path) {
  platform::SysResult<platform::FileMetadata> meta = platform::fs().metadata(path, platform::Follow::kYes);
  if (meta && meta->is_dir()) return std::vector<std::string>{"Folder", "Directory"};
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // "archive.tar.GZ" gives ".gz", while ".bashrc" has its only dot at 0 and gives nothing.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !unicode::is_valid_utf8(extension)) return std::nullopt;
  return std::vector<std::string>{"." + unicode::to_lower(extension)};
}

std::optional<std::string> take_handler_text(platform::ComResult<std::optional<std::string>> text) {
  // The order matters: each test makes the next dereference valid.
  if (!text || !*text || (*text)->empty() || !unicode::is_valid_utf8(**text)) return std::nullopt;
  return std::move(**text);
}

}  // namespace nolvo::open_with
