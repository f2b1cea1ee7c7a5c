#pragma once
// IPC bodies of the application update commands; the check and the download block on the
// network and run on the blocking pool.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply app_updates_managed_externally_command(Args& args);
host::IpcReply check_for_updates_command(Args& args);
host::IpcReply download_release_installer_command(Args& args);

}  // namespace nolvo::ipc
