#pragma once
// IPC bodies of deleting items and of the Recycle Bin capability test.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply delete_items_command(Args& args);
host::IpcReply recycle_bin_unavailable_paths_command(Args& args);

}  // namespace nolvo::ipc
