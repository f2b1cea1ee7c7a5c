/*
 * Decides whether a path is ignored, from user entries and a fixed list. Building a matcher
 * normalises each entry and sorts it into literals or globs; a path is normalised by the same
 * policy before it is compared. Literals starting with '/' match whole components at any depth,
 * other literals match as prefixes. IgnoredPathChecker gives the same answers for runs of paths in
 * one folder with less work, by remembering the verdict on the last folder.
 */
#include "src/global_search/internal/ignore.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/unicode.hpp"

namespace nolvo::global_search {
namespace {

// The leading '/' makes each entry match at any depth: "/tmp" covers "/home/ana/tmp/x" as well as
// "/tmp".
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

// For "/Library/Caches" this is 7, the size of "Library". SIZE_MAX marks a literal without a
// leading '/', which no real component size equals, so the component walk passes it over.
size_t first_component_size(std::string_view literal) {
  if (!literal.starts_with('/')) return SIZE_MAX;
  size_t end = literal.find('/', 1);
  return (end == std::string_view::npos ? literal.size() : end) - 1;
}

// A '/'-literal covers a path holding it at a '/' and followed by '/' or the end; so each '/' of
// the path is a candidate start, and only a component of the literal's first component size can
// match there.
bool slash_literals_cover(const IgnoreMatcher& m, std::string_view path) {
  for (size_t at = path.find('/'); at != std::string_view::npos;) {
    size_t next = path.find('/', at + 1);
    const size_t component = (next == std::string_view::npos ? path.size() : next) - at - 1;
    for (size_t i = 0; i < m.literals.size(); ++i) {
      if (m.first_component_sizes[i] != component) continue;
      const std::string& literal = m.literals[i];
      // The byte here must be '/' or the path's end: "/var/tmp" fits "/var/tmpfs" up to index 8,
      // but finds 'f' there and does not cover it.
      const size_t after = at + literal.size();
      // The byte after '/' first: most components differ there, and it saves a compare call.
      if (after <= path.size() && (literal.size() < 2 || path[at + 1] == literal[1]) &&
          path.compare(at, literal.size(), literal) == 0 &&
          (after == path.size() || path[after] == '/')) {
        return true;
      }
    }
    at = next;
  }
  return false;
}

}  // namespace

std::span<const std::string_view> fixed_ignore_list() { return kFixed; }

std::string normalize_search_path(std::string_view path, platform::PathPolicy policy) {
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
    // An empty literal would be a prefix of every path and so ignore everything; an entry of only
    // slashes ends up here too.
    if (norm.empty()) continue;
    if (!has_glob_char(norm)) {
      m.first_component_sizes.push_back(first_component_size(norm));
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
    // An entry that does not compile, such as "/a[b", is taken literally.
    if (!any) {
      m.first_component_sizes.push_back(first_component_size(norm));
      m.literals.push_back(std::move(norm));
    }
  }
  return m;
}

IgnoreMatcher build_ignore_matcher_with_fixed(std::span<const std::string> user_entries,
                                              platform::PathPolicy policy) {
  std::vector<std::string> all(user_entries.begin(), user_entries.end());
  // The fixed entries go through the same builder, so under the Windows policy they are
  // lower-cased like the paths they meet.
  for (std::string_view fixed : kFixed) all.emplace_back(fixed);
  return build_ignore_matcher(all, policy);
}

bool matches_ignored_path(const IgnoreMatcher& matcher, std::string_view path) {
  path = strip_trailing_slashes(path);
  // The Posix normal form is the text itself; only Windows needs a copy.
  std::string windows_norm;
  if (matcher.policy != platform::PathPolicy::Posix) windows_norm = normalize_search_path(path, matcher.policy);
  const std::string_view norm = matcher.policy == platform::PathPolicy::Posix ? path : windows_norm;
  if (matcher.globs.matches_any(norm)) return true;
  for (size_t i = 0; i < matcher.literals.size(); ++i) {
    if (matcher.first_component_sizes[i] == SIZE_MAX && norm.starts_with(matcher.literals[i])) return true;
  }
  return slash_literals_cover(matcher, norm);
}

// The folder shortcut needs a policy that leaves paths unchanged, no globs, and literals that all
// start with '/'. Such a literal must end at a '/' or at the path's end, so a path is ignored
// exactly when its folder is or when a literal ends where the path ends. For that last test the
// literals are grouped by final byte: "/tmp" goes under 'p'.
IgnoredPathChecker::IgnoredPathChecker(const IgnoreMatcher& matcher)
    : matcher_(matcher),
      by_folder_(matcher.policy == platform::PathPolicy::Posix && matcher.globs.empty() &&
                 std::none_of(matcher.first_component_sizes.begin(), matcher.first_component_sizes.end(),
                              [](size_t size) { return size == SIZE_MAX; })) {
  for (size_t i = 0; i < matcher.literals.size(); ++i) {
    if (!matcher.literals[i].empty()) ending_in_[static_cast<unsigned char>(matcher.literals[i].back())].push_back(i);
  }
}

bool IgnoredPathChecker::matches(std::string_view path) {
  if (!by_folder_) return matches_ignored_path(matcher_, path);
  path = strip_trailing_slashes(path);
  const size_t last = path.rfind('/');
  // A folder of its own: one below the root, not ending in '/' (which the check would strip).
  if (last == std::string_view::npos || last == 0 || path[last - 1] == '/') return matches_ignored_path(matcher_, path);
  const std::string_view folder = path.substr(0, last);
  // Siblings reuse the verdict: "/home/ana/a" and then "/home/ana/b" check "/home/ana" once. The
  // call changes this stored state.
  if (!has_folder_ || folder != folder_) {
    folder_.assign(folder);
    folder_ignored_ = matches_ignored_path(matcher_, folder);
    has_folder_ = true;
  }
  if (folder_ignored_) return true;
  // Only literals sharing the path's last byte can end it. Their leading '/' holds the match to a
  // component start, so "/home/xtmp" does not end with "/tmp".
  for (size_t i : ending_in_[static_cast<unsigned char>(path.back())]) {
    if (path.ends_with(matcher_.literals[i])) return true;
  }
  return false;
}

std::string search_path_root(std::string_view path) {
  // "C:/Users" gives "C:/"; a bare "C:" is too short and gets "/".
  if (path.size() > 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return "/";
}

}  // namespace nolvo::global_search
