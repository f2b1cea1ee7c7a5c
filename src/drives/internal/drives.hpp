#pragma once
// The machine's drives as the This PC view shows them: local disks, mapped network letters and
// the file systems of WSL distributions.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/disks.hpp"
#include "platform/network_drives.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::drives {

class WslDistributionCache;

struct DriveInfo {
  std::string name;
  std::string path;         // the root in '/' form; unique within a list
  std::string mount_point;  // the root as the system writes it
  std::string file_system;
  std::string drive_type;   // "Network", "HDD", "SSD", "Unknown" or "WSL"
  uint64_t total_space = 0;
  uint64_t available_space = 0;
  uint64_t used_space = 0;
  double percent_used = 0.0;  // whole percent
  bool is_removable = false;
  bool is_read_only = false;
  bool is_mounted = true;
  std::string device_path;
};

// The interface's record, keys in the order above; `percent_used` keeps its ".0".
void to_json(nlohmann::ordered_json& j, const DriveInfo& drive);

// Roots already in a list, compared as exact byte strings.
using SeenPaths = std::set<std::string, std::less<>>;

// The host name under which WSL distributions are reached ("//wsl.localhost/{name}/").
inline constexpr const char* kWslHost = "wsl.localhost";

// Local disks (those with a size), then mapped network letters, then WSL distributions, unique
// by `path` (first wins) and sorted by the bytes of `path`. Never fails.
std::vector<DriveInfo> list_system_drives(platform::SystemDisks& disks, const platform::NetworkDrives& letters,
                                          WslDistributionCache& wsl, platform::PathPolicy policy);
// The same from the system's own sources under the native policy.
std::vector<DriveInfo> list_system_drives();

// Appends each mapped network letter A to Z whose root is not yet in `seen`, and adds it there.
void list_network_drives(std::vector<DriveInfo>& drives, SeenPaths& seen, const platform::NetworkDrives& letters);

// Appends each cached WSL distribution whose path is not yet in `seen`, and adds it there.
void list_wsl_distributions(std::vector<DriveInfo>& drives, SeenPaths& seen, WslDistributionCache& wsl);

}  // namespace nolvo::drives
