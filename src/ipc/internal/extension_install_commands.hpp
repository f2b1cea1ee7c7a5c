#pragma once
// IPC bodies of the extension installs from a folder, the installed list and removal.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply delete_extension_command(Args& args);
host::IpcReply download_extension_command(Args& args);
host::IpcReply get_installed_extensions_command(Args& args);
host::IpcReply install_local_extension_command(Args& args);
host::IpcReply read_local_extension_manifest_command(Args& args);

}  // namespace nolvo::ipc
