#include "platform/internal/key_file.hpp"

namespace nolvo::platform {
namespace {

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

KeyFile KeyFile::parse(std::string_view text) {
  KeyFile out;
  std::map<std::string, std::string, std::less<>>* group = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      group = close == std::string_view::npos ? nullptr : &out.groups_[std::string(line.substr(1, close - 1))];
      continue;
    }
    size_t eq = line.find('=');
    if (!group || eq == std::string_view::npos) continue;
    std::string_view key = trim_blanks(line.substr(0, eq));
    if (key.empty()) continue;
    group->insert_or_assign(std::string(key), std::string(trim_blanks(line.substr(eq + 1))));
  }
  return out;
}

std::optional<std::string_view> KeyFile::get(std::string_view group, std::string_view key) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return std::nullopt;
  auto k = g->second.find(key);
  if (k == g->second.end()) return std::nullopt;
  return std::string_view(k->second);
}

}  // namespace nolvo::platform
