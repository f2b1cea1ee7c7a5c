/*
 * Turns the list of per-path answers into a hash map and reads single answers back from it.
 * Building and lookup both pass the path through path_key, so a map has to be read with the policy
 * it was built with.
 */
#include "src/file_operations/resolution.hpp"

namespace nolvo::file_operations {

ConflictChoice conflict_choice(std::string_view resolution) {
  if (resolution == "replace") return ConflictChoice::kReplace;
  if (resolution == "skip") return ConflictChoice::kSkip;
  return ConflictChoice::kKeepBoth;
}

PathResolutionMap build_path_resolution_map(std::span<const PathResolution> resolutions, PathPolicy policy) {
  PathResolutionMap map;
  map.reserve(resolutions.size());
  for (const PathResolution& r : resolutions) {
    // insert_or_assign overwrites, where insert would keep the earlier choice.
    map.insert_or_assign(path_key(r.destination_path, policy), conflict_choice(r.resolution));
  }
  return map;
}

ConflictChoice lookup_path_resolution(const PathResolutionMap& map, std::string_view destination,
                                      PathPolicy policy) {
  auto it = map.find(path_key(destination, policy));
  return it == map.end() ? ConflictChoice::kKeepBoth : it->second;
}

}  // namespace nolvo::file_operations
