#include "src/dir_size/network_path.hpp"

#include <string>

#include "platform/dir_walk.hpp"
#include "platform/disks.hpp"

namespace nolvo::dir_size {

bool is_network_path(std::string_view path, platform::PathPolicy policy) {
  if (path.empty()) return false;
  if (policy == platform::PathPolicy::Windows) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    // Drive letters have no drive type here; only the two-separator forms are network paths.
    return path.size() >= 2 && sep(path[0]) && sep(path[1]);
  }
  std::optional<std::string> type = platform::mount_fs_type(path);
  return type && platform::is_network_fs_type(*type);
}

}  // namespace nolvo::dir_size
