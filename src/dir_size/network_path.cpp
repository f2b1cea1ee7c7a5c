#include "src/dir_size/network_path.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "platform/dir_walk.hpp"

namespace nolvo::dir_size {

bool is_network_fs_type(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 8> kNetworkFileSystems = {
      "nfs", "nfs4", "cifs", "smbfs", "afpfs", "fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse"};
  std::string lower(fs_type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::find(kNetworkFileSystems.begin(), kNetworkFileSystems.end(), lower) != kNetworkFileSystems.end();
}

bool is_network_path(std::string_view path, platform::PathPolicy policy) {
  if (path.empty()) return false;
  if (policy == platform::PathPolicy::Windows) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    // Drive letters have no drive type here; only the two-separator forms are network paths.
    return path.size() >= 2 && sep(path[0]) && sep(path[1]);
  }
  std::optional<std::string> type = platform::mount_fs_type(path);
  return type && is_network_fs_type(*type);
}

}  // namespace nolvo::dir_size
