/*
 * Turns folder paths into table keys, compares them, and rewrites a key when its folder or a
 * parent is renamed. Remapping normalizes and trims both folder paths, then swaps the old prefix
 * for the new one.
 */
#include "src/dir_size/internal/path_key.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace nolvo::dir_size {

std::string normalize_dir_size_path(std::string_view path, PathPolicy policy) {
  std::string key(path);
  if (policy == PathPolicy::Windows) std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

bool dir_size_paths_equal(std::string_view a, std::string_view b, bool fold_case) {
  if (a == b) return true;
  if (!fold_case) return false;
  // A cheap pass first; only paths it cannot match pay for full lower-casing.
  if (a.size() == b.size() &&
      std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return unicode::ascii_lower(x) == unicode::ascii_lower(y); })) {
    return true;
  }
  return unicode::to_lower(a) == unicode::to_lower(b);
}

std::optional<std::string> remap_dir_size_key(std::string_view key, std::string_view old_path,
                                              std::string_view new_path, PathPolicy policy) {
  bool fold_case = policy == PathPolicy::Windows;
  std::string old_key(platform::trim_trailing_slashes(normalize_dir_size_path(old_path, policy)));
  std::string new_key(platform::trim_trailing_slashes(normalize_dir_size_path(new_path, policy)));
  // A root is never renamed; "/" stays out of the keys it would prefix.
  if (key.empty() || old_key.empty() || old_key == "/") return std::nullopt;
  if (dir_size_paths_equal(key, old_key, fold_case)) return new_key;
  // The slash test keeps siblings out: for "C:/a", "C:/ab" has 'b' at index 4, while "C:/a/x" has
  // '/'.
  if (old_key.size() < key.size() && key[old_key.size()] == '/' &&
      dir_size_paths_equal(key.substr(0, old_key.size()), old_key, fold_case)) {
    // The rest starts at the slash, so "C:/A/b" becomes "D:/b" plus "/b".
    return new_key + std::string(key.substr(old_key.size()));
  }
  return std::nullopt;
}

}  // namespace nolvo::dir_size
