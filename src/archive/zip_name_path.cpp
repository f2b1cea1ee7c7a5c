#include "src/archive/zip_name_path.hpp"

namespace nolvo::archive {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Length of the component of `s` starting at `pos` (up to the next separator).
size_t component_end(std::string_view s, size_t pos, bool backslash_only) {
  while (pos < s.size() && !(backslash_only ? s[pos] == '\\' : is_sep(s[pos]))) ++pos;
  return pos;
}

// Length of the prefix at the start of `name`, 0 when there is none. `verbatim` is set for
// "\\?\" prefixes, after which only '\' separates.
size_t prefix_length(std::string_view name, bool& verbatim) {
  verbatim = false;
  // Windows reads "//server/share" as "\\server\share"; only "\\?\" must be written with '\'.
  if (name.size() >= 2 && is_sep(name[0]) && is_sep(name[1])) {
    if (name.starts_with("\\\\?\\")) {
      verbatim = true;
      size_t pos = 4;
      if (name.substr(pos).starts_with("UNC\\")) {
        pos = component_end(name, pos + 4, true);  // server
        if (pos < name.size()) pos = component_end(name, pos + 1, true);  // share
        return pos;
      }
      return component_end(name, pos, true);
    }
    // A device path "\\.\dev"; "//?/dev" is one too, not a verbatim path.
    if (name.size() >= 4 && (name[2] == '.' || name[2] == '?') && is_sep(name[3])) return component_end(name, 4, false);
    size_t server_end = component_end(name, 2, false);
    if (server_end == 2) return 0;  // "\\" followed by a separator: no server, a plain root
    if (server_end >= name.size()) return server_end;
    return component_end(name, server_end + 1, false);
  }
  unsigned char c = static_cast<unsigned char>(name.size() >= 2 ? name[0] : 0);
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter && name[1] == ':' ? 2 : 0;
}

}  // namespace

std::vector<NamePart> name_parts(std::string_view name) {
  std::vector<NamePart> parts;
  bool verbatim = false;
  size_t pos = prefix_length(name, verbatim);
  if (pos > 0) parts.push_back({NamePartKind::Prefix, name.substr(0, pos)});
  auto sep = [&](char c) { return verbatim ? c == '\\' : is_sep(c); };
  if (pos < name.size() && sep(name[pos])) {
    parts.push_back({NamePartKind::Root, "\\"});
    ++pos;
  }
  bool relative = parts.empty();
  bool first = true;
  while (pos < name.size()) {
    size_t end = component_end(name, pos, verbatim);
    std::string_view part = name.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (relative && first) parts.push_back({NamePartKind::CurDir, part});
    } else if (part == "..") {
      parts.push_back({NamePartKind::ParentDir, part});
    } else {
      parts.push_back({NamePartKind::Normal, part});
    }
    first = false;
  }
  return parts;
}

}  // namespace nolvo::archive
