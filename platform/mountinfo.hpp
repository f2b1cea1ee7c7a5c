#pragma once
// The mount table of this process, from /proc/self/mountinfo.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvo::platform {

// One mount, with the octal escapes of the kernel (\040 for a space) undone.
struct MountInfo {
  std::string device;       // "major:minor" as the kernel gives it
  std::string root;         // the folder of the source that is mounted
  std::string mount_point;
  std::string options;      // the per-mount options ("ro,relatime")
  std::string fs_type;      // as the kernel names it ("ext4", "fuse.sshfs")
  std::string source;       // "/dev/sda1", "server:/export", "//server/share"
};

// Parses one line: "id parent major:minor root mount-point options [optional fields] - type
// source super-options". Nothing for a line that lacks a field.
std::optional<MountInfo> parse_mountinfo_line(std::string_view line);

// The mounts listed in `path`, in the file's order (later lines mount over earlier ones); empty
// when the file cannot be read.
std::vector<MountInfo> read_mountinfo(const std::string& path = "/proc/self/mountinfo");

// Whether the per-mount options (comma-separated) hold "ro".
bool mount_is_read_only(std::string_view options);

}  // namespace nolvo::platform
