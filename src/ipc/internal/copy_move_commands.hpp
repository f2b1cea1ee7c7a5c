#pragma once
// IPC bodies of the synchronous copy and move commands.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply copy_items_command(Args& args);
host::IpcReply move_items_command(Args& args);

}  // namespace nolvo::ipc
