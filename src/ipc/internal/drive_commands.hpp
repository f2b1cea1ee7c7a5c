#pragma once
// IPC bodies of the drive list.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

// Blocks while it asks the system; run on the blocking pool.
host::IpcReply get_system_drives_command(Args& args);

// Network shares: run on the event-loop thread and hold it while `net` runs.
host::IpcReply mount_network_share_command(Args& args);
host::IpcReply disconnect_drive_command(Args& args);

}  // namespace nolvo::ipc
