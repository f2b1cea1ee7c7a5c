/*
 * Parses [group] headers and key=value lines into nested maps in a single pass, which get() then
 * searches. Malformed lines are skipped, so parsing has no failure result.
 */
#include "platform/internal/key_file.hpp"

#include "base/unicode.hpp"

namespace nolvo::platform {

KeyFile KeyFile::parse(std::string_view text) {
  KeyFile out;
  std::map<std::string, std::string, std::less<>>* group = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = unicode::trim(text.substr(0, end), " \t\r");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without "]" clears the group, so the keys under it are dropped instead of joining
      // the previous group.
      group = close == std::string_view::npos ? nullptr : &out.groups_[std::string(line.substr(1, close - 1))];
      continue;
    }
    size_t eq = line.find('=');
    if (!group || eq == std::string_view::npos) continue;
    std::string_view key = unicode::trim(line.substr(0, eq), " \t\r");
    if (key.empty()) continue;
    // A repeated key keeps its last value, and any "=" after the first stays in the value.
    group->insert_or_assign(std::string(key), std::string(unicode::trim(line.substr(eq + 1), " \t\r")));
  }
  return out;
}

// The returned view points into this object and is valid only while it lives.
std::optional<std::string_view> KeyFile::get(std::string_view group, std::string_view key) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return std::nullopt;
  auto k = g->second.find(key);
  if (k == g->second.end()) return std::nullopt;
  return std::string_view(k->second);
}

}  // namespace nolvo::platform
