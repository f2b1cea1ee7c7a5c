/*
 * Finds a free name for an item by adding a counter to its stem. unique_path_beside splits and
 * repairs the name, then calls next_available_path, whose short form tests the file system through
 * occupied and whose long form takes the test from the caller. Nothing is created or reserved: the
 * result is a path that was free when tested.
 */
#include "src/file_operations/free_name.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::file_operations {
namespace {

bool occupied(std::string_view path) { return platform::fs().metadata(path, platform::Follow::kNo).has_value(); }

}  // namespace

std::string next_available_path(std::string_view path, uint32_t start, std::string_view fallback_stem,
                                std::optional<std::string_view> fallback_ext, bool bounded, uint32_t bound) {
  return next_available_path(path, start, fallback_stem, fallback_ext, bounded, bound, occupied);
}

std::string next_available_path(std::string_view path, uint32_t start, std::string_view fallback_stem,
                                std::optional<std::string_view> fallback_ext, bool bounded, uint32_t bound,
                                const std::function<bool(std::string_view)>& taken) {
  if (!taken(path)) return std::string(path);

  std::string_view parent = parent_path(path).value_or(std::string_view());
  std::optional<std::string_view> name = file_name(path);
  std::string stem(fallback_stem);
  std::string ext;
  bool has_ext = false;
  // "a.tar.gz" splits at the last dot into "a.tar" and ".gz" and gives "a.tar (1).gz". A final dot
  // counts as an empty extension, so "name." gives "name (1)." and the fallback extension is not
  // used.
  if (name) {
    // A leading dot starts a name (".gitignore"), it does not mark an extension.
    size_t dot = name->rfind('.');
    has_ext = dot != std::string_view::npos && dot != 0;
    std::string_view own_stem = has_ext ? name->substr(0, dot) : *name;
    if (unicode::is_valid_utf8(own_stem)) stem = own_stem;
    if (has_ext) ext = "." + unicode::lossy_utf8(name->substr(dot + 1));
  }
  // The dot is added here, so the fallback extension is given without one.
  if (!has_ext && fallback_ext) ext = "." + std::string(*fallback_ext);

  for (uint32_t n = start;; ++n) {  // wraps after 4,294,967,295 like the counter it mirrors
    // The bound is exclusive: start 1 and bound 3 try 1 and 2. The path returned then is still
    // taken, so a caller that sets a bound has to allow for that.
    if (bounded && n >= bound) return std::string(path);
    std::string candidate = join_name(parent, fmt::format("{} ({}){}", stem, n, ext));
    if (!taken(candidate)) return candidate;
  }
}

Result<std::string> unique_path_beside(std::string_view path) {
  std::optional<std::string_view> parent = parent_path(path);
  if (!parent) return fail("No parent directory");
  std::optional<std::string_view> name = file_name(path);
  if (!name) return fail("Invalid destination file name");
  // The repaired text is what gets tested and returned, so a name with invalid UTF-8 comes back
  // changed even when it is free.
  std::string text = unicode::lossy_utf8(*name);
  return next_available_path(join_name(*parent, text), 1, text, std::nullopt, false, 0);
}

}  // namespace nolvo::file_operations
