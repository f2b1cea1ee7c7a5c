#pragma once
// IPC bodies of the item commands of the file operations.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply create_item_command(Args& args);
host::IpcReply ensure_directory_command(Args& args);

}  // namespace nolvo::ipc
