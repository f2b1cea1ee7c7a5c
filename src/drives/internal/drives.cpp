/*
 * Builds one list of drives from three sources that run in turn: local disks, mapped network
 * letters, WSL distributions. They share the output vector and a set of roots already taken, and
 * each skips a root it finds in the set, so the order of the calls decides which source wins a
 * clash. The merged list is sorted only at the end, and each record can then be turned into JSON
 * with a fixed key order.
 */
#include "src/drives/internal/drives.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "src/drives/internal/wsl.hpp"

namespace nolvo::drives {
namespace {

using platform::PathPolicy;

// Fills the size fields from the total and the available bytes (a whole-percent share).
void set_space(DriveInfo& drive, uint64_t total, uint64_t available) {
  drive.total_space = total;
  drive.available_space = available;
  // The sizes are unsigned, so more available than total would wrap to a huge number; 100 total
  // with 150 available gives 0 used.
  drive.used_space = total > available ? total - available : 0;
  // A zero total would divide 0 by 0. Otherwise 470 used of 1000 gives 47.0, and 199 of 200 is
  // 99.5, which rounds to 100.0.
  drive.percent_used =
      total == 0 ? 0.0 : std::round(static_cast<double>(drive.used_space) / static_cast<double>(total) * 100.0);
}

std::string_view disk_drive_type(const platform::Disk& disk) {
  // Tested before the disk kind, so a network file system reported with kind kSsd still becomes
  // "Network".
  if (platform::is_network_fs_type(disk.file_system)) return "Network";
  switch (disk.kind) {
    case platform::DiskKind::kHdd: return "HDD";
    case platform::DiskKind::kSsd: return "SSD";
    case platform::DiskKind::kUnknown: break;
  }
  return "Unknown";
}

// The mount point as it appears in the name: Windows drops trailing backslashes ("C:"); a POSIX
// mount point stays as it is, since "/" has nothing after the root.
std::string_view mount_point_for_name(std::string_view mount_point, PathPolicy policy) {
  // The result is a view into the caller's string, which must stay alive and unmoved while the
  // view is in use.
  if (policy == PathPolicy::Windows) {
    while (mount_point.ends_with('\\')) mount_point.remove_suffix(1);
  }
  return mount_point;
}

// A buffer's text up to its first NUL.
std::string up_to_nul(const std::string& text) { return unicode::lossy_utf8(text.substr(0, text.find('\0'))); }

void list_disks(std::vector<DriveInfo>& drives, SeenPaths& seen, platform::SystemDisks& disks, PathPolicy policy) {
  for (platform::Disk& disk : disks.list()) {
    std::string mount_point = unicode::lossy_utf8(disk.mount_point);
    // '\' is a separator only on Windows; on Linux it is part of a name.
    std::string path = mount_point;
    if (policy == PathPolicy::Windows) std::replace(path.begin(), path.end(), '\\', '/');
    // This test comes before the insert, so a disk without a size does not claim its root and a
    // mapped letter with the same root can still be listed.
    if (disk.total_space == 0) continue;
    // The insert copies `path`, which leaves it free to be moved into the record below.
    if (!seen.insert(path).second) continue;

    DriveInfo drive;
    drive.drive_type = disk_drive_type(disk);
    std::string label = unicode::lossy_utf8(disk.name);
    // `shown` points into `mount_point`, so the name has to be built before `mount_point` is moved
    // away.
    std::string_view shown = mount_point_for_name(mount_point, policy);
    drive.name = label.empty() ? fmt::format("Local Disk ({})", shown) : fmt::format("{} ({})", label, shown);
    drive.path = std::move(path);
    drive.mount_point = std::move(mount_point);
    drive.file_system = unicode::lossy_utf8(disk.file_system);
    set_space(drive, disk.total_space, disk.available_space);
    drive.is_removable = disk.is_removable;
    drive.is_read_only = disk.is_read_only;
    // An unlabelled disk gets the "Local Disk" name but keeps an empty device path. The move comes
    // last because the name is made from the label too.
    drive.device_path = std::move(label);
    drives.push_back(std::move(drive));
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DriveInfo& d) {
  // ordered_json keeps insertion order, so the order of these pairs is the order of the keys in
  // the output.
  j = nlohmann::ordered_json{{"name", d.name},
                             {"path", d.path},
                             {"mount_point", d.mount_point},
                             {"file_system", d.file_system},
                             {"drive_type", d.drive_type},
                             {"total_space", d.total_space},
                             {"available_space", d.available_space},
                             {"used_space", d.used_space},
                             {"percent_used", d.percent_used},
                             {"is_removable", d.is_removable},
                             {"is_read_only", d.is_read_only},
                             {"is_mounted", d.is_mounted},
                             {"device_path", d.device_path}};
}

void list_network_drives(std::vector<DriveInfo>& drives, SeenPaths& seen, const platform::NetworkDrives& letters) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // The backslash form is for the system queries and the mount point; the slash form below is
    // the key shared with the other sources.
    std::string root = fmt::format("{}:\\", letter);
    if (letters.drive_type(root) != platform::DriveType::kRemote) continue;
    std::string slash_root = fmt::format("{}:/", letter);
    // A root already taken by a local disk is skipped here, before its volume and size are
    // queried.
    if (!seen.insert(slash_root).second) continue;

    // A failed volume query does not drop the drive: the label stays empty, the file system reads
    // "Network" and the read-only flag is false.
    auto volume = letters.volume_information(root);
    std::string label = volume ? up_to_nul(volume->label) : std::string();
    std::string file_system = volume ? up_to_nul(volume->file_system) : std::string("Network");
    // A letter without a size stays in `seen`: it is still that share's root.
    auto space = letters.disk_free_space(root);
    if (!space || space->total_bytes == 0) continue;

    DriveInfo drive;
    drive.name = label.empty() ? fmt::format("Network Drive ({}:)", letter) : fmt::format("{} ({}:)", label, letter);
    drive.path = std::move(slash_root);
    drive.mount_point = root;
    drive.file_system = std::move(file_system);
    drive.drive_type = "Network";
    set_space(drive, space->total_bytes, space->total_free_bytes);
    // `volume` is tested first because its flags can be read only when the query succeeded.
    drive.is_read_only = volume && (volume->flags & platform::kFileReadOnlyVolume) != 0;
    drive.device_path = std::move(root);
    drives.push_back(std::move(drive));
  }
}

void list_wsl_distributions(std::vector<DriveInfo>& drives, SeenPaths& seen, WslDistributionCache& wsl) {
  // names() returns its own vector, so moving a name out of it leaves the cache untouched. The
  // call may wait while `wsl` runs.
  for (std::string& name : wsl.names()) {
    std::string path = fmt::format("//{}/{}/", kWslHost, name);
    if (!seen.insert(path).second) continue;
    DriveInfo drive;
    // Moved only after `path` was formatted from it. The size fields keep their zero defaults.
    drive.name = std::move(name);
    drive.path = path;
    drive.mount_point = path;
    drive.file_system = "WSL";
    drive.drive_type = "WSL";
    drive.device_path = std::move(path);
    drives.push_back(std::move(drive));
  }
}

std::vector<DriveInfo> list_system_drives(platform::SystemDisks& disks, const platform::NetworkDrives& letters,
                                          WslDistributionCache& wsl, PathPolicy policy) {
  std::vector<DriveInfo> drives;
  SeenPaths seen;
  list_disks(drives, seen, disks, policy);
  list_network_drives(drives, seen, letters);
  list_wsl_distributions(drives, seen, wsl);
  // Paths are unique here, so the order is fully determined although std::sort is not stable.
  std::sort(drives.begin(), drives.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.path < b.path; });
  return drives;
}

std::vector<DriveInfo> list_system_drives() {
  platform::MountedDisks disks;
  return list_system_drives(disks, platform::system_network_drives(), wsl_distribution_cache(),
                            platform::kNativePathPolicy);
}

}  // namespace nolvo::drives
