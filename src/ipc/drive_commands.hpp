#pragma once
// IPC bodies of the drive list.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> get_system_drives_command(Args args);

}  // namespace nolvo::ipc
