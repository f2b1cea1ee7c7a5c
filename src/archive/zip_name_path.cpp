#include "src/archive/zip_name_path.hpp"

namespace nolvo::archive {
namespace {

// Which characters separate components: '/' and '\', '\' alone (after a verbatim prefix) or '/'
// alone (when '\' is a name character).
enum class Seps { kBoth, kBackslashOnly, kSlashOnly };

bool is_sep(char c, Seps seps) {
  switch (seps) {
    case Seps::kBoth: return c == '/' || c == '\\';
    case Seps::kBackslashOnly: return c == '\\';
    case Seps::kSlashOnly: return c == '/';
  }
  return false;
}

// Length of the component of `s` starting at `pos` (up to the next separator).
size_t component_end(std::string_view s, size_t pos, Seps seps) {
  while (pos < s.size() && !is_sep(s[pos], seps)) ++pos;
  return pos;
}

// Length of the prefix at the start of `name`, 0 when there is none. `seps` becomes
// BackslashOnly after a "\\?\" prefix, after which only '\' separates.
size_t prefix_length(std::string_view name, Seps& seps) {
  // Windows reads "//server/share" as "\\server\share"; only "\\?\" must be written with '\'.
  if (name.size() >= 2 && is_sep(name[0], seps) && is_sep(name[1], seps)) {
    if (name.starts_with("\\\\?\\")) {
      seps = Seps::kBackslashOnly;
      size_t pos = 4;
      if (name.substr(pos).starts_with("UNC\\")) {
        pos = component_end(name, pos + 4, seps);  // server
        if (pos < name.size()) pos = component_end(name, pos + 1, seps);  // share
        return pos;
      }
      return component_end(name, pos, seps);
    }
    // A device path "\\.\dev"; "//?/dev" is one too, not a verbatim path.
    if (name.size() >= 4 && (name[2] == '.' || name[2] == '?') && is_sep(name[3], seps)) {
      return component_end(name, 4, seps);
    }
    size_t server_end = component_end(name, 2, seps);
    if (server_end == 2) return 0;  // "\\" followed by a separator: no server, a plain root
    if (server_end >= name.size()) return server_end;
    return component_end(name, server_end + 1, seps);
  }
  unsigned char c = static_cast<unsigned char>(name.size() >= 2 ? name[0] : 0);
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter && name[1] == ':' ? 2 : 0;
}

}  // namespace

std::vector<NamePart> name_parts(std::string_view name, Backslash backslash) {
  std::vector<NamePart> parts;
  Seps seps = backslash == Backslash::kNameChar ? Seps::kSlashOnly : Seps::kBoth;
  size_t pos = prefix_length(name, seps);
  if (pos > 0) parts.push_back({NamePartKind::kPrefix, name.substr(0, pos)});
  if (pos < name.size() && is_sep(name[pos], seps)) {
    parts.push_back({NamePartKind::kRoot, "\\"});
    ++pos;
  }
  bool relative = parts.empty();
  bool first = true;
  while (pos < name.size()) {
    size_t end = component_end(name, pos, seps);
    std::string_view part = name.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (relative && first) parts.push_back({NamePartKind::kCurDir, part});
    } else if (part == "..") {
      parts.push_back({NamePartKind::kParentDir, part});
    } else {
      parts.push_back({NamePartKind::kNormal, part});
    }
    first = false;
  }
  return parts;
}

}  // namespace nolvo::archive
