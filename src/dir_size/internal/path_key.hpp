#pragma once
// Path keys of the size tables. Under the Windows policy every backslash becomes '/' and remaps
// ignore case; under the Posix policy, which runs, '\' is part of a name and keys are compared
// byte for byte. Nothing else changes: no trimming of a trailing '/', no dot segments resolved.

#include <optional>
#include <string>
#include <string_view>

#include "platform/path_policy.hpp"

namespace nolvo::dir_size {

using platform::PathPolicy;

std::string normalize_dir_size_path(std::string_view path, PathPolicy policy = platform::kNativePathPolicy);

// Equal bytes; with `fold_case` also equal after ASCII folding (same length) or after full
// Unicode lower-casing.
bool dir_size_paths_equal(std::string_view a, std::string_view b, bool fold_case);

// The key that `key` becomes when the folder `old_path` is renamed to `new_path`; nothing when
// the key lies outside `old_path`. Trailing '/' of both paths are ignored. Under the Windows
// policy the comparison ignores case.
std::optional<std::string> remap_dir_size_key(std::string_view key, std::string_view old_path,
                                              std::string_view new_path,
                                              PathPolicy policy = platform::kNativePathPolicy);

}  // namespace nolvo::dir_size
