#pragma once
// IPC body of `create_links`.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply create_links_command(Args& args);

}  // namespace nolvo::ipc
