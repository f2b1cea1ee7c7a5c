#pragma once
// IPC bodies of the copy/move and delete job commands.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> start_copy_move_job_command(Args args);
runtime::Task<host::IpcReply> start_delete_job_command(Args args);
host::IpcReply cancel_delete_job_command(Args& args);
host::IpcReply cancel_copy_move_job_command(Args& args);

}  // namespace nolvo::ipc
