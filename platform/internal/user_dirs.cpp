/*
 * Finds the folder that a file of shell-style assignments gives for one key, without running a
 * shell. parse_user_dir cuts the text into lines, assigned_value turns a matching line into its
 * unescaped value, and the value is then expanded or refused. A refused line leaves an earlier
 * result standing, so the last valid one wins.
 */
#include "platform/internal/user_dirs.hpp"

namespace nolvo::platform {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// The value of one `key="value"` line, unescaped; nothing when the line assigns something else.
std::optional<std::string> assigned_value(std::string_view line, std::string_view key) {
  line = skip_blanks(line);
  // This is only a prefix test; the "=" test below refuses longer names. For XDG_DOWNLOAD_DIR, a
  // line with XDG_DOWNLOAD_DIRS leaves "S=..." and fails there.
  if (!line.starts_with(key)) return std::nullopt;
  line = skip_blanks(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // What follows the closing quote is ignored, such as the "\r" of a CRLF line.
    if (c == '"') return value;
    // The escaped character is taken as it is, so \" adds a quote instead of ending the value.
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    if (c == '\0') return std::nullopt;
    value.push_back(c);
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key, std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::optional<std::string> value = assigned_value(line, key);
    if (!value) continue;
    std::string folder;
    constexpr std::string_view kHome = "$HOME";
    // "$HOME" must end there or be followed by a slash: "$HOMEWORK/x" has a "W" at index 5 and is
    // refused.
    if (value->starts_with(kHome) && (value->size() == kHome.size() || (*value)[kHome.size()] == '/')) {
      // With an empty home, "$HOME/x" would turn into "/x" at the root.
      if (home.empty()) continue;
      folder = std::string(home) + value->substr(kHome.size());
    } else if (value->starts_with('/')) {
      folder = std::move(*value);
    } else {
      continue;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    found = std::move(folder);
  }
  return found;
}

}  // namespace nolvo::platform
