#pragma once
// Connecting a network share to a drive letter and disconnecting it, through the system's `net`.
// Both run on the calling thread and wait for `net` without a time-out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::drives {

struct NetworkShareParams {
  std::string protocol;  // "smb", "nfs" or "sshfs"
  std::string host;
  std::optional<uint16_t> port;  // not used
  std::optional<std::string> username;
  std::optional<std::string> password;  // never stored, logged or passed on a command line
  std::string remote_path;
  std::string mount_name;  // not used
};

// Connects `\\host\remote_path` to the next free drive letter with "net use" and answers the
// letter net names on its "assigned" line ("" when it names none). The password goes to net's
// standard input, with "*" in its place among the arguments.
Result<std::string> mount_network_share(const NetworkShareParams& params);

// The last white-space-separated word of the first line of `net_output` (a carriage return before
// a line feed dropped) that holds "assigned"; empty when no line holds it.
std::string parse_assigned_drive(std::string_view net_output);

// Disconnects the network drive whose mount point is `mount_point` ("Z:\" and the like) with
// "net use Z: /delete /y". `device_path` is not used.
Result<void> disconnect_drive(std::string_view device_path, std::string_view mount_point,
                              std::string_view drive_type);

}  // namespace nolvo::drives
