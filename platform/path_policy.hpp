#pragma once
// Pure path-text rules under two policies. The running program uses Posix, where '/' is the only
// separator and '\' is part of a name; the Windows policy keeps Windows examples testable.

#include <string>
#include <string_view>
#include <vector>

namespace nolvo::platform {

enum class PathPolicy { Windows, Posix };

inline constexpr PathPolicy kNativePathPolicy = PathPolicy::Posix;

bool is_separator(PathPolicy policy, char c);
char preferred_separator(PathPolicy policy);

// A path split into its parts. `prefix` is a Windows drive ("C:") or UNC/verbatim prefix
// ("\\server\share"), empty under Posix; `has_root` means a separator follows the prefix.
// `parts` skips empty and "." components, except a "." that leads a relative path; ".." stays.
struct PathParts {
  std::string_view prefix;
  bool has_root = false;
  std::vector<std::string_view> parts;
};

PathParts split_path(PathPolicy policy, std::string_view path);

// Absolute: Windows needs a prefix and a root ("C:\x") or a UNC prefix; Posix a leading '/'.
bool is_absolute(PathPolicy policy, std::string_view path);

// The path rebuilt from its parts: repeated and trailing separators and non-leading "." removed.
std::string normalize(PathPolicy policy, std::string_view path);

// `base` joined with `relative`; an absolute `relative` replaces `base`.
std::string join(PathPolicy policy, std::string_view base, std::string_view relative);

// Posix path text, with '/' the only separator (the running program's paths):

// `path` without trailing '/'; a path of separators only keeps one ("/").
std::string_view trim_trailing_slashes(std::string_view path);

// The folder part of `path`, trailing separators ignored: "/a/b" -> "/a", "/a//b/" -> "/a",
// "/a" -> "/", "/" -> "/"; empty for a bare name ("a") and for "".
std::string_view parent_of(std::string_view path);

// Whether `path` is `root` or lies below it, compared byte by byte on whole components (no
// normalizing: both are taken as given). Never for an empty root.
bool is_at_or_below(std::string_view path, std::string_view root);

}  // namespace nolvo::platform
