#pragma once
// IPC body of the system icon command.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply get_system_icon_command(Args& args);

}  // namespace nolvo::ipc
