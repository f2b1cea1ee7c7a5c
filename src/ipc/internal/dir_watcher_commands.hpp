#pragma once
// IPC bodies of the folder watch commands.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> watch_directory_command(Args args);
runtime::Task<host::IpcReply> unwatch_directory_command(Args args);
host::IpcReply get_watched_directories_command(Args& args);

}  // namespace nolvo::ipc
