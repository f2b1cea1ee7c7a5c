/*
 * Works on path text alone and never asks the file system, so links and ".." stay unresolved.
 * Splitting takes the Windows prefix first, then the root, then the components, and normalize puts
 * them together again. The parts are views into the caller's text, which must outlive them. The
 * trimming, parent and containment helpers take no policy and know only '/'.
 */
#include "platform/path_policy.hpp"

namespace nolvo::platform {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the Windows prefix of `path` (drive "C:", UNC "\\server\share", verbatim "\\?\C:").
size_t windows_prefix_length(std::string_view path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") {
    std::string_view rest = path.substr(4);
    if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') return 6;
    // Without a drive the prefix runs to the next backslash: "\\?\Vol\x" gives 4 + 3 = 7.
    size_t end = rest.find('\\');
    return 4 + (end == std::string_view::npos ? rest.size() : end);
  }
  // A third separator rules out UNC. "\\server\share\x" gives 14, which leaves the separator after
  // the share to mark the root.
  if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2])) {
    size_t i = 2;
    while (i < path.size() && !sep(path[i])) ++i;  // server
    if (i < path.size()) {
      ++i;
      while (i < path.size() && !sep(path[i])) ++i;  // share
    }
    return i;
  }
  return 0;
}

}  // namespace

bool is_separator(PathPolicy policy, char c) {
  return c == '/' || (policy == PathPolicy::Windows && c == '\\');
}

char preferred_separator(PathPolicy policy) { return policy == PathPolicy::Windows ? '\\' : '/'; }

PathParts split_path(PathPolicy policy, std::string_view path) {
  PathParts out;
  size_t i = 0;
  bool unc = false;
  if (policy == PathPolicy::Windows) {
    i = windows_prefix_length(path);
    out.prefix = path.substr(0, i);
    unc = i > 2 && is_separator(policy, path[0]);
  }
  if (i < path.size() && is_separator(policy, path[i])) {
    out.has_root = true;
  } else if (unc) {
    out.has_root = true;  // a UNC share is always rooted
  }
  bool first = true;
  // Root, doubled and trailing separators yield empty components, which are dropped below.
  while (i <= path.size()) {
    size_t start = i;
    while (i < path.size() && !is_separator(policy, path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (!part.empty()) {
      // "./x/./y" keeps its first "." and loses the second; in "/./x" even the first goes, because
      // the path is rooted.
      bool leading_dot = part == "." && first && !out.has_root && out.prefix.empty();
      if (part != "." || leading_dot) out.parts.push_back(part);
      first = false;
    }
    ++i;
  }
  return out;
}

bool is_absolute(PathPolicy policy, std::string_view path) {
  if (policy == PathPolicy::Posix) return !path.empty() && path[0] == '/';
  size_t prefix = windows_prefix_length(path);
  if (prefix == 0) return false;
  if (prefix > 2) return true;  // UNC or verbatim
  // "C:\x" has its separator at index 2; "C:x" has none there, and a bare "C:" is too short.
  return path.size() > 2 && is_separator(policy, path[2]);
}

std::string normalize(PathPolicy policy, std::string_view path) {
  PathParts parts = split_path(policy, path);
  char sep = preferred_separator(policy);
  std::string out(parts.prefix);
  if (parts.has_root) out += sep;
  for (size_t i = 0; i < parts.parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts.parts[i];
  }
  return out;
}

std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view parent_of(std::string_view path) {
  path = trim_trailing_slashes(path);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // Steps back over doubled separators: in "/a//b" `slash` is 3 and `end` drops to 2, giving "/a".
  // Reaching 0 means the parent is the root, so one '/' is kept.
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

bool is_at_or_below(std::string_view path, std::string_view root) {
  if (root.empty() || !path.starts_with(root)) return false;
  // The index is in range, since `path` is longer than `root` here. For root "/a/b", "/a/bc" has
  // 'c' at index 4 and is refused.
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

std::string join(PathPolicy policy, std::string_view base, std::string_view relative) {
  if (is_absolute(policy, relative)) return std::string(relative);
  std::string out(base);
  if (!out.empty() && !is_separator(policy, out.back())) out += preferred_separator(policy);
  out += relative;
  return out;
}

}  // namespace nolvo::platform
