/*
 * Declares two shapes of command: those taking Args by reference finish before they return, while
 * the two size commands are coroutines that take Args by value because they go on after a
 * suspension.
 */
#pragma once
// IPC bodies of the directory-size commands.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply pin_dir_sizes_command(Args& args);
host::IpcReply unpin_dir_sizes_command(Args& args);
host::IpcReply cancel_dir_size_command(Args& args);
host::IpcReply clear_dir_size_cache_command(Args& args);
host::IpcReply remap_dir_size_cache_command(Args& args);
host::IpcReply invalidate_dir_size_cache_command(Args& args);
host::IpcReply get_active_calculations_command(Args& args);
host::IpcReply get_dir_size_progress_command(Args& args);

runtime::Task<host::IpcReply> get_dir_sizes_batch_command(Args args);
runtime::Task<host::IpcReply> get_dir_size_command(Args args);

}  // namespace nolvo::ipc
