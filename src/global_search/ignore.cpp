/*
 * Decides whether a path is covered by an ignore entry. Building sorts the entries into plain
 * literals and compiled globs, after bringing them to one spelling under a path policy. The
 * matcher remembers that policy, and matching puts each path through the same normalization, so
 * both sides compare alike. One hit in either group is enough.
 */
#include "src/global_search/ignore.hpp"

#include <array>

#include "base/unicode.hpp"

namespace nolvo::global_search {
namespace {

// Each entry starts with a slash and has no glob character, so it becomes a literal that can match
// at any depth.
constexpr std::array<std::string_view, 20> kFixed = {
    "/$Recycle.Bin", "/System Volume Information", "/proc", "/sys", "/dev", "/run", "/tmp",
    "/var/tmp", "/lost+found", "/.Trash", "/.Trashes", "/.Spotlight-V100", "/.fseventsd",
    "/Volumes/.Trashes", "/node_modules", "/.git", "/target", "/.cache", "/Library/Caches",
    "/AppData/Local/Temp"};

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool has_glob_char(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

// A literal without a leading slash is a prefix test. One with it must end the path or be followed
// by a slash: "/target" covers "/app/target/debug" but not "/app/targets". The search goes on
// after a miss, so "/git" is still found in "/gitx/git/y".
bool literal_covers(std::string_view literal, std::string_view path) {
  if (!literal.starts_with('/')) return path.starts_with(literal);
  if (path.ends_with(literal)) return true;
  for (size_t at = path.find(literal); at != std::string_view::npos;
       at = path.find(literal, at + 1)) {
    size_t after = at + literal.size();
    if (after < path.size() && path[after] == '/') return true;
  }
  return false;
}

}  // namespace

std::span<const std::string_view> fixed_ignore_list() { return kFixed; }

std::string normalize_search_path(std::string_view path, platform::PathPolicy policy) {
  // Under Posix rules case matters and a backslash may be part of a name, so nothing is changed.
  if (policy == platform::PathPolicy::Posix) return std::string(path);
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return unicode::to_lower(slashed);
}

IgnoreMatcher build_ignore_matcher(std::span<const std::string> entries, platform::PathPolicy policy) {
  IgnoreMatcher m;
  m.policy = policy;
  for (const std::string& entry : entries) {
    std::string norm = normalize_search_path(strip_trailing_slashes(unicode::trim(entry)), policy);
    // An entry of only blanks or slashes ends up empty, and an empty literal would be a prefix of
    // every path.
    if (norm.empty()) continue;
    if (!has_glob_char(norm)) {
      m.literals.push_back(std::move(norm));
      continue;
    }
    std::vector<std::string> candidates{norm};
    if (norm.find('/') == std::string::npos) candidates.push_back("**/" + norm);
    if (norm.ends_with("/**")) candidates.push_back(norm.substr(0, norm.size() - 3));
    bool any = false;
    for (const std::string& candidate : candidates) {
      if (auto pattern = GlobPattern::compile(candidate)) {
        m.globs.add(std::move(*pattern));
        any = true;
      }
    }
    // If no form compiles, the entry is kept as plain text rather than lost.
    if (!any) m.literals.push_back(std::move(norm));
  }
  return m;
}

IgnoreMatcher build_ignore_matcher_with_fixed(std::span<const std::string> user_entries,
                                              platform::PathPolicy policy) {
  std::vector<std::string> all(user_entries.begin(), user_entries.end());
  for (std::string_view fixed : kFixed) all.emplace_back(fixed);
  return build_ignore_matcher(all, policy);
}

bool matches_ignored_path(const IgnoreMatcher& matcher, std::string_view path) {
  std::string norm = normalize_search_path(strip_trailing_slashes(path), matcher.policy);
  if (matcher.globs.matches_any(norm)) return true;
  for (const std::string& literal : matcher.literals) {
    if (literal_covers(literal, norm)) return true;
  }
  return false;
}

std::string search_path_root(std::string_view path) {
  // "c:/x" gives "c:/", while a bare "c:" is too short and gives "/".
  if (path.size() > 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return "/";
}

}  // namespace nolvo::global_search
