#include "platform/disks.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/mountinfo.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::platform {
namespace {

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The sysfs folder of the block device behind `mount`, found by its device number or, for file
// systems with an anonymous number (btrfs), by its source; empty when it is no block device.
std::string block_device_dir(const MountInfo& mount, const MountedDisks::Sources& sources) {
  if (!mount.device.starts_with("0:")) {
    if (auto dir = real_path(sources.sys_dev_block + "/" + mount.device)) return *dir;
  }
  if (!mount.source.starts_with("/dev/")) return {};
  std::string device = real_path(mount.source).value_or(mount.source);
  std::string name(last_component(device));
  if (name.empty() || name == "." || name == "..") return {};
  return real_path(sources.sys_class_block + "/" + name).value_or(std::string());
}

// Devices that hold no disk of their own: loop-mounted images and memory disks.
bool is_virtual_block_device(std::string_view name) {
  return name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram");
}

// The first character of the sysfs attribute `name` of the device, else of its parent disk
// (partitions have neither a queue nor a removable flag of their own).
std::optional<char> device_attribute(const std::string& device_dir, const char* name) {
  for (const std::string& dir : {device_dir, std::string(parent_of(device_dir))}) {
    std::ifstream in(dir + "/" + name);
    char c;
    if (in.get(c)) return c;
  }
  return std::nullopt;
}

// Undoes the \xNN escapes udev writes into link names ("My\x20Disk").
std::string unescape_label(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
      i += 3;
      continue;
    }
    out.push_back(name[i]);
  }
  return out;
}

// The label whose link in `by_label` leads to the device `device_name`; empty when none does.
std::string label_of(const std::string& by_label, std::string_view device_name) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(by_label.c_str()));
  if (!dir) return {};
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::array<char, 4096> target;
    ssize_t n = ::readlink((by_label + "/" + entry->d_name).c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) continue;
    if (last_component(std::string_view(target.data(), static_cast<size_t>(n))) == device_name) return unescape_label(name);
  }
  return {};
}

}  // namespace

bool is_network_fs_type(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 8> kNetworkFileSystems = {
      "nfs", "nfs4", "cifs", "smbfs", "afpfs", "fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse"};
  std::string lower(fs_type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::find(kNetworkFileSystems.begin(), kNetworkFileSystems.end(), lower) != kNetworkFileSystems.end();
}

std::vector<Disk> MountedDisks::list() {
  std::vector<Disk> disks;
  std::set<std::pair<std::string, std::string>> seen;  // (device or source, root)
  for (MountInfo& mount : read_mountinfo(sources_.mountinfo)) {
    bool network = is_network_fs_type(mount.fs_type);
    std::string device_dir;
    std::string device_name;
    if (!network) {
      device_dir = block_device_dir(mount, sources_);
      device_name = last_component(device_dir);
      if (device_name.empty() || is_virtual_block_device(device_name)) continue;
    }
    if (!seen.emplace(network ? mount.source : device_name, mount.root).second) continue;
    struct stat st;
    if (::stat(mount.mount_point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;

    Disk disk;
    disk.file_system = std::move(mount.fs_type);
    disk.is_read_only = mount_is_read_only(mount.options);
    struct statvfs vfs;
    if (::statvfs(mount.mount_point.c_str(), &vfs) == 0) {
      disk.total_space = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
      disk.available_space = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }
    if (!network) {
      std::optional<char> rotational = device_attribute(device_dir, "queue/rotational");
      disk.kind = rotational == '1' ? DiskKind::kHdd : rotational == '0' ? DiskKind::kSsd : DiskKind::kUnknown;
      disk.is_removable = device_attribute(device_dir, "removable") == '1';
      disk.name = label_of(sources_.by_label, device_name);
    }
    disk.mount_point = std::move(mount.mount_point);
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace nolvo::platform
