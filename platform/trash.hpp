#pragma once
// The Recycle Bin on Linux: the freedesktop trash. Items on the home file system go to
// $XDG_DATA_HOME/Trash, items on other file systems to $topdir/.Trash/$uid (when $topdir/.Trash
// is a sticky folder and not a link) or $topdir/.Trash-$uid. Each item has a
// info/<name>.trashinfo with its percent-encoded original path and deletion time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

struct MountPoint {
  std::string path;     // mount point, unescaped
  std::string fs_type;  // e.g. "ext4", "nfs4", "fuse.sshfs"
};

// Parses /proc/self/mountinfo text; later lines (newer mounts) come later.
std::vector<MountPoint> parse_mountinfo(std::string_view text);

// The mount that holds the absolute path `path` (longest matching mount point, the newest on a
// tie); nullptr when none matches.
const MountPoint* mount_for(std::string_view path, const std::vector<MountPoint>& mounts);

// True for network file systems, which have no Recycle Bin.
bool is_remote_fs_type(std::string_view fs_type);

// False when `path` (or its nearest existing parent) lies on a network file system.
bool trash_available(const std::string& path);

struct TrashEntry {
  std::string trash_dir;      // the trash folder holding files/ and info/
  std::string name;           // name inside files/
  std::string original_path;  // where the item came from
  int64_t deletion_time = 0;  // seconds since the epoch
  int64_t info_mtime_ns = 0;  // modification time of the .trashinfo file
};

// Moves `path` (not what it links to) into the trash of its file system; returns its entry.
// 87 for a relative path or a root folder.
SysResult<TrashEntry> move_to_trash(const std::string& path);

// The items of the home trash and of every local volume's trash, oldest first (deletion time,
// then the .trashinfo modification time). Items whose info or file part is missing are left out.
SysResult<std::vector<TrashEntry>> list_trash();

// Moves the item back to its original path, creating missing parent folders. An existing item
// at that path is never replaced: 183.
SysResult<void> restore_from_trash(const TrashEntry& entry);

// Percent-encoding of a path for Path= (everything but unreserved characters and '/').
std::string trash_encode_path(std::string_view path);
std::string trash_decode_path(std::string_view text);

}  // namespace nolvo::platform
