#pragma once
// IPC bodies of renaming an item, restoring Recycle Bin items and the transfer conflict check.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply rename_item_command(Args& args);
host::IpcReply restore_trashed_items_command(Args& args);
host::IpcReply check_conflicts_command(Args& args);

}  // namespace nolvo::ipc
