#pragma once
// The interface's per-path conflict choices, stored by path key and looked up per destination.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/file_operations/paths.hpp"

namespace nolvo::file_operations {

enum class ConflictChoice : uint8_t { kReplace = 0, kSkip = 1, kKeepBoth = 2 };

struct PathResolution {
  std::string destination_path;
  std::string resolution;  // "replace", "skip"; any other text keeps both
};

using PathResolutionMap = std::unordered_map<std::string, ConflictChoice>;

// "replace" and "skip" exactly (case-sensitive); anything else is KeepBoth.
ConflictChoice conflict_choice(std::string_view resolution);

// The later of two entries with one key wins.
PathResolutionMap build_path_resolution_map(std::span<const PathResolution> resolutions,
                                            PathPolicy policy = kPolicy);

// The stored choice for `destination`, KeepBoth when there is none.
ConflictChoice lookup_path_resolution(const PathResolutionMap& map, std::string_view destination,
                                      PathPolicy policy = kPolicy);

}  // namespace nolvo::file_operations
