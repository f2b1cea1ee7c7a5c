#pragma once
// IPC body of the archive inspection command.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply check_archive_command(Args& args);

}  // namespace nolvo::ipc
