#pragma once
// IPC bodies of the terminal list and the terminal icons.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> get_available_terminals_command(Args args);
runtime::Task<host::IpcReply> get_terminal_icons_command(Args args);

}  // namespace nolvo::ipc
