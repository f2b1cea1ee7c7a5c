#pragma once
// When one path lies inside another, so that replacing a destination would destroy the item
// being transferred. Links are compared as themselves, missing items by where they would be.

#include <optional>
#include <string>
#include <string_view>

namespace nolvo::file_operations {

// The canonical form of `path` for containment tests: the canonical path of an existing item that
// is not a link; else the canonical parent joined with the final name; none when neither works.
std::optional<std::string> comparison_path(std::string_view path);

// True when `inner` lies at or below `outer`, or both reach the same item through links.
bool path_contains(std::string_view inner, std::string_view outer);

}  // namespace nolvo::file_operations
