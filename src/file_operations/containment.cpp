/*
 * Decides whether one path lies inside another by bringing both to a canonical form and testing
 * for a path prefix. If that fails, both are resolved through their links and must reach the very
 * same item. When either has no canonical form, the answer is false.
 */
#include "src/file_operations/containment.hpp"

#include "platform/fs.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::file_operations {

std::optional<std::string> comparison_path(std::string_view path) {
  platform::FileSystem& fs = platform::fs();
  auto own = fs.metadata(path, platform::Follow::kNo);
  if (!own || !own->is_link()) {
    if (auto canonical = fs.canonical_path(path)) return std::move(*canonical);
  }
  std::optional<std::string_view> parent = parent_path(path);
  std::optional<std::string_view> name = file_name(path);
  if (!parent || !name || parent->empty()) return std::nullopt;
  auto canonical_parent = fs.canonical_path(*parent);
  if (!canonical_parent) return std::nullopt;
  return join_name(*canonical_parent, *name);
}

bool path_contains(std::string_view inner, std::string_view outer) {
  std::optional<std::string> a = comparison_path(inner);
  std::optional<std::string> b = comparison_path(outer);
  if (!a || !b) return false;
  if (path_starts_with(*a, *b)) return true;
  platform::FileSystem& fs = platform::fs();
  auto x = fs.canonical_path(inner);
  auto y = fs.canonical_path(outer);
  // Prefixes both ways mean equality. One way is not enough: with L linking to x, x/y inside L
  // must stay false.
  return x && y && path_starts_with(*x, *y) && path_starts_with(*y, *x);
}

}  // namespace nolvo::file_operations
