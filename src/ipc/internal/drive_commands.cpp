/*
 * Answers the drive list and the two network share commands by passing decoded arguments to the
 * drives code. The share commands turn its result, value or error, into the reply through
 * to_reply.
 */
#include "src/ipc/internal/drive_commands.hpp"

#include "src/drives/commands.hpp"
#include "src/drives/network_shares.hpp"
#include "src/ipc/internal/records.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {

host::IpcReply get_system_drives_command(Args&) { return OrderedJson(drives::list_system_drives()); }

host::IpcReply mount_network_share_command(Args& args) {
  // `params` may be an object or an array of the members in order; the record is complete before
  // args is released.
  drives::NetworkShareParams params = read_record(args, "params", ArgKind::kRecord, records::network_share_params());
  args.release();
  return to_reply(drives::mount_network_share(params));
}

host::IpcReply disconnect_drive_command(Args& args) {
  std::string device_path = args.text("devicePath");
  std::string mount_point = args.text("mountPoint");
  std::string drive_type = args.text("driveType");
  return to_reply(drives::disconnect_drive(device_path, mount_point, drive_type));
}

}  // namespace nolvo::ipc
