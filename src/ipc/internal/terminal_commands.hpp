#pragma once
// IPC bodies of the terminal service: the terminal list and icons, opening terminals.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> get_available_terminals_command(Args args);
runtime::Task<host::IpcReply> get_terminal_icons_command(Args args);
runtime::Task<host::IpcReply> open_terminal_command(Args args);
runtime::Task<host::IpcReply> open_custom_terminal_command(Args args);
runtime::Task<host::IpcReply> validate_custom_terminal_program_command(Args args);

}  // namespace nolvo::ipc
