#include "src/file_operations/resolution.hpp"

namespace nolvo::file_operations {

std::vector<PathResolution> path_resolutions_from_json(const OrderedJson& records) {
  std::vector<PathResolution> out;
  if (!records.is_array()) return out;
  out.reserve(records.size());
  for (const OrderedJson& r : records) {
    if (!r.is_object()) continue;
    auto path = r.find("destination_path");
    auto choice = r.find("resolution");
    if (path == r.end() || choice == r.end() || !path->is_string() || !choice->is_string()) continue;
    out.push_back({path->get<std::string>(), choice->get<std::string>()});
  }
  return out;
}

ConflictChoice conflict_choice(std::string_view resolution) {
  if (resolution == "replace") return ConflictChoice::kReplace;
  if (resolution == "skip") return ConflictChoice::kSkip;
  return ConflictChoice::kKeepBoth;
}

PathResolutionMap build_path_resolution_map(std::span<const PathResolution> resolutions, PathPolicy policy) {
  PathResolutionMap map;
  map.reserve(resolutions.size());
  for (const PathResolution& r : resolutions) {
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
