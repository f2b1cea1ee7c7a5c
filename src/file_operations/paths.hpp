#pragma once
// Path text rules of the file operations: the parent and final name of a path, joining a name to
// a folder and the key of a path in per-path maps. The program runs the Posix policy; the Windows
// one keeps the interface's Windows examples testable.

#include <optional>
#include <string>
#include <string_view>

#include "platform/path_policy.hpp"

namespace nolvo::file_operations {

using platform::PathPolicy;
inline constexpr PathPolicy kPolicy = platform::kNativePathPolicy;

// The path without its final component, as a slice of `path`: "/a/b" -> "/a", "/a" -> "/",
// "a" -> "" (the working folder). None for a root, a bare prefix or an empty path.
std::optional<std::string_view> parent_path(std::string_view path, PathPolicy policy = kPolicy);

// The final component; none when the path ends in "..", is a root or is empty. Trailing
// separators and "." components are skipped ("a/b/" and "a/b/." name "b").
std::optional<std::string_view> file_name(std::string_view path, PathPolicy policy = kPolicy);

// `folder` joined with `name` by the policy's separator (none added after an existing one, none
// for an empty folder).
std::string join_name(std::string_view folder, std::string_view name, PathPolicy policy = kPolicy);

// The key of a path in per-path maps: its text (invalid UTF-8 replaced by U+FFFD); under the
// Windows policy every '\' becomes '/'. Compared byte for byte, case-sensitively.
std::string path_key(std::string_view path, PathPolicy policy = kPolicy);

// True when `path` starts with `base` component by component ("/xy" does not start with "/x";
// a path starts with itself). Under Windows drive letters compare without regard to case.
bool path_starts_with(std::string_view path, std::string_view base, PathPolicy policy = kPolicy);

// `text` with '\' turned into '/' under the Windows policy; under Posix '\' belongs to a name and
// stays. Every path shown to the interface passes through here, never a bare replace.
std::string relative_path_text(std::string_view text, PathPolicy policy = kPolicy);

// The one containment test of path texts: true when `path` lies strictly below `base`, component
// by component ("/a/b" is below "/a" and "/a/"; "/ab" and "/a" itself are not).
bool path_is_below(std::string_view path, std::string_view base, PathPolicy policy = kPolicy);

}  // namespace nolvo::file_operations
