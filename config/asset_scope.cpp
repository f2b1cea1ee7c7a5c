/*
 * Decides whether a local path may be loaded by refusing malformed paths first and then matching
 * the rest against the scope's patterns.
 */
#include "config/asset_scope.hpp"

#include <string>

#include "config/internal/glob.hpp"

namespace nolvo::config {
namespace {

bool has_dot_component(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    // After the last component this is size + 1, which ends the loop.
    start = end + 1;
  }
  return false;
}

}  // namespace

bool asset_scope_allows(const SecuritySettings& security, std::string_view app_data, std::string_view path) {
  if (!path.starts_with('/') || has_dot_component(path) || path.find('\0') != std::string_view::npos) return false;
  for (const std::string& pattern : security.asset_protocol_scope) {
    std::string expanded = pattern;
    if (std::string_view(expanded).starts_with("$APPDATA")) {
      // Without a data folder the variable stands for nothing, and its patterns admit nothing.
      if (app_data.empty()) continue;
      expanded = std::string(app_data) + expanded.substr(8);
    }
    if (glob_match(expanded, path)) return true;
  }
  return false;
}

}  // namespace nolvo::config
