/*
 * Takes paths apart and compares them as text, without touching the disk. Splitting is left to
 * platform::split_path, and the policy argument decides which characters separate components. The
 * prefix tests work on whole components, so "/a/bc" is not below "/a/b".
 */
#include "src/file_operations/paths.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace nolvo::file_operations {
namespace {

// Under the Windows policy "C:" equals "c:" and either separator matches the other; under Posix
// the bytes must be identical.
bool same_prefix(std::string_view a, std::string_view b, PathPolicy policy) {
  if (a.size() != b.size()) return false;
  if (policy == PathPolicy::Posix) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (platform::is_separator(policy, x) && platform::is_separator(policy, y)) continue;
    if (unicode::ascii_lower(x) != unicode::ascii_lower(y)) return false;  // drive letters and UNC names
  }
  return true;
}

}  // namespace

// Returns a view into `path`, valid only as long as its text. "/a/b" gives "/a", "/a" gives "/", a
// bare "a" gives an empty view, and "/" gives none.
std::optional<std::string_view> parent_path(std::string_view path, PathPolicy policy) {
  platform::PathParts parts = platform::split_path(policy, path);
  if (parts.parts.empty()) return std::nullopt;
  if (parts.parts.size() == 1) {
    size_t end = parts.prefix.size();
    if (end < path.size() && platform::is_separator(policy, path[end])) ++end;
    return path.substr(0, end);
  }
  std::string_view previous = parts.parts[parts.parts.size() - 2];
  // The subtraction relies on the components being views into `path` itself.
  return path.substr(0, static_cast<size_t>(previous.data() + previous.size() - path.data()));
}

std::optional<std::string_view> file_name(std::string_view path, PathPolicy policy) {
  platform::PathParts parts = platform::split_path(policy, path);
  if (parts.parts.empty()) return std::nullopt;
  std::string_view last = parts.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

std::string join_name(std::string_view folder, std::string_view name, PathPolicy policy) {
  std::string out(folder);
  // An empty folder adds no separator, which keeps a relative name from turning into a path at the
  // root.
  if (!out.empty() && !platform::is_separator(policy, out.back())) out += platform::preferred_separator(policy);
  out += name;
  return out;
}

std::string relative_path_text(std::string_view text, PathPolicy policy) {
  std::string out(text);
  if (policy == PathPolicy::Windows) std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string path_key(std::string_view path, PathPolicy policy) {
  return relative_path_text(unicode::lossy_utf8(path), policy);
}

namespace {

// How many components `path` has below `base` when it starts with `base`; none otherwise.
std::optional<size_t> depth_below(std::string_view path, std::string_view base, PathPolicy policy) {
  platform::PathParts p = platform::split_path(policy, path);
  platform::PathParts b = platform::split_path(policy, base);
  if (p.has_root != b.has_root || !same_prefix(p.prefix, b.prefix, policy)) return std::nullopt;
  if (b.parts.size() > p.parts.size()) return std::nullopt;
  // Component names are compared exactly under both policies; only the prefix ignores case.
  if (!std::equal(b.parts.begin(), b.parts.end(), p.parts.begin())) return std::nullopt;
  return p.parts.size() - b.parts.size();
}

}  // namespace

bool path_starts_with(std::string_view path, std::string_view base, PathPolicy policy) {
  return depth_below(path, base, policy).has_value();
}

// The same path has depth 0 and an unrelated one has none; both come out as false.
bool path_is_below(std::string_view path, std::string_view base, PathPolicy policy) {
  return depth_below(path, base, policy).value_or(0) > 0;
}

}  // namespace nolvo::file_operations
