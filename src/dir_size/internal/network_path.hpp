#pragma once
// Whether a folder lives on a network location: its sizes are then counted on their own pool and
// by one thread only.

#include <string_view>

#include "platform/disks.hpp"
#include "platform/network_drives.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::dir_size {

// Windows policy: a path beginning with two separators (UNC, verbatim, device and WSL paths), or
// a drive-letter path whose letter `letters` reports as a remote drive.
// Posix policy: a path on a mount whose file-system type is one of the network types ("nfs",
// "nfs4", "cifs", "smbfs", "afpfs", "fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse").
bool is_network_path(std::string_view path, platform::PathPolicy policy = platform::kNativePathPolicy,
                     const platform::NetworkDrives& letters = platform::system_network_drives());

using platform::is_network_fs_type;

}  // namespace nolvo::dir_size
