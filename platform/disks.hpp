#pragma once
// The system's disk information: one record per mounted local volume or network mount, with the
// facts the drive list shows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nolvo::platform {

enum class DiskKind { kUnknown, kHdd, kSsd };

struct Disk {
  DiskKind kind = DiskKind::kUnknown;
  std::string name;            // the volume label; may be empty
  std::string file_system;     // as the system names it ("ext4", "nfs4")
  std::string mount_point;
  uint64_t total_space = 0;      // bytes; 0 when unknown (a reader without a medium)
  uint64_t available_space = 0;  // bytes available to unprivileged users
  bool is_removable = false;
  bool is_read_only = false;
};

class SystemDisks {
 public:
  virtual ~SystemDisks() = default;
  // The mounted volumes, read fresh on each call, in mount order.
  virtual std::vector<Disk> list() = 0;
};

// The real disks. Keeps the mounts of /proc/self/mountinfo whose source is a block device other
// than loop, ram and zram devices, and the mounts of network file systems; a second mount of the
// same source and root (a bind mount) counts once, and a mount point that is no folder (a file
// bind-mounted into a container) is left out.
class MountedDisks final : public SystemDisks {
 public:
  // Where the facts are read; tests point them at fixtures.
  struct Sources {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sys_dev_block = "/sys/dev/block";      // "major:minor" links to the devices
    std::string sys_class_block = "/sys/class/block";  // devices by name
    std::string by_label = "/dev/disk/by-label";        // labels linking to the devices
  };

  MountedDisks() = default;
  explicit MountedDisks(Sources sources) : sources_(std::move(sources)) {}

  std::vector<Disk> list() override;

 private:
  Sources sources_;
};

// A scripted disk list for tests.
class FakeDisks final : public SystemDisks {
 public:
  std::vector<Disk> disks;  // answered by every list() as it stands

  std::vector<Disk> list() override { return disks; }
};

// Whether `fs_type` (compared in lower case) is a network file system: "nfs", "nfs4", "cifs",
// "smbfs", "afpfs", "fuse.sshfs", "fuse.rclone" or "fuse.gvfsd-fuse".
bool is_network_fs_type(std::string_view fs_type);

}  // namespace nolvo::platform
