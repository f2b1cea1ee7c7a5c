#include "src/ipc/internal/drive_commands.hpp"

#include "src/drives/commands.hpp"
#include "src/drives/network_shares.hpp"
#include "src/ipc/internal/records.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> get_system_drives_command(Args args) {
  args.release();
  co_return to_reply(co_await drives::get_system_drives());
}

host::IpcReply mount_network_share_command(Args& args) {
  OrderedJson v = args.value({"params", ArgKind::kRecord, &records::network_share_params()});
  auto optional_text = [&](const char* key) -> std::optional<std::string> {
    const OrderedJson& member = v[key];
    if (member.is_null()) return std::nullopt;
    return member.get<std::string>();
  };
  drives::NetworkShareParams params;
  params.protocol = v["protocol"].get<std::string>();
  params.host = v["host"].get<std::string>();
  if (!v["port"].is_null()) params.port = v["port"].get<uint16_t>();
  params.username = optional_text("username");
  params.password = optional_text("password");
  params.remote_path = v["remote_path"].get<std::string>();
  params.mount_name = v["mount_name"].get<std::string>();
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
