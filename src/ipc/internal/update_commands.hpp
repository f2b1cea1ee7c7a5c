#pragma once
// IPC bodies of the application update commands.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply app_updates_managed_externally_command(Args& args);
runtime::Task<host::IpcReply> check_for_updates_command(Args args);
runtime::Task<host::IpcReply> download_release_installer_command(Args args);

}  // namespace nolvo::ipc
