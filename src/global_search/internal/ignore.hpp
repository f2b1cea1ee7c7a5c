#pragma once
// Ignore rules of the global search: the fixed skip list, the user's entries as prefix literals or
// globs, the shared path normalisation and the drive-root key of a path.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_policy.hpp"
#include "src/global_search/internal/glob_set.hpp"

namespace nolvo::global_search {

// The 20 fixed entries, each a '/'-literal, in order.
std::span<const std::string_view> fixed_ignore_list();

struct IgnoreMatcher {
  platform::PathPolicy policy = platform::kNativePathPolicy;
  std::vector<std::string> literals;  // normalised, in entry order
  // Per literal: for one that begins with '/', the size of its first component (a quick test
  // before comparing at each '/' of a path); SIZE_MAX for a prefix literal.
  std::vector<size_t> first_component_sizes;
  GlobSet globs;                      // empty when no glob entry compiled
};

// Windows policy: '\' becomes '/' and the text is lower-cased fully. Posix (what runs here): the
// text is kept, so matching is case-sensitive and '\' is a plain byte.
std::string normalize_search_path(std::string_view path, platform::PathPolicy policy = platform::kNativePathPolicy);

// Never fails: blank entries are dropped, a glob that cannot compile becomes a literal.
IgnoreMatcher build_ignore_matcher(std::span<const std::string> entries,
                                   platform::PathPolicy policy = platform::kNativePathPolicy);
// The user's entries followed by the fixed list.
IgnoreMatcher build_ignore_matcher_with_fixed(std::span<const std::string> user_entries,
                                              platform::PathPolicy policy = platform::kNativePathPolicy);

bool matches_ignored_path(const IgnoreMatcher& matcher, std::string_view path);

// matches_ignored_path over paths that mostly lie in the folder of the path before (the documents
// of a store block). With '/'-literals alone on Posix, a path is ignored when its folder is or a
// literal ends it (nothing after a literal's last byte but the end can hold no '/'), so the
// folder's answer is kept and only the path's end is tried against the literals. Any other
// matcher answers as matches_ignored_path. Keeps a reference to `matcher`.
class IgnoredPathChecker {
 public:
  explicit IgnoredPathChecker(const IgnoreMatcher& matcher);
  bool matches(std::string_view path);

 private:
  const IgnoreMatcher& matcher_;
  bool by_folder_ = false;  // the matcher allows the folder's answer to be kept
  bool has_folder_ = false;
  std::string folder_;
  bool folder_ignored_ = false;
  std::array<std::vector<size_t>, 256> ending_in_;  // the literals by their last byte
};

// "c:/" for "c:/x" (more than two bytes, second one ':'), otherwise "/".
std::string search_path_root(std::string_view path);

}  // namespace nolvo::global_search
