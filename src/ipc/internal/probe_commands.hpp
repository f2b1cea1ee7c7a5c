/*
 * Declares the probe handlers in two shapes: immediate ones borrow the arguments by reference,
 * while coroutines take them by value, so that their frame owns them for as long as it may be
 * suspended.
 */
#pragma once
// IPC bodies of the path probes and batch queries.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply path_exists_command(Args& args);
host::IpcReply path_is_regular_file_command(Args& args);
host::IpcReply paths_are_directories_command(Args& args);
host::IpcReply get_parent_dir_command(Args& args);
runtime::Task<host::IpcReply> path_exists_with_timeout_command(Args args);
runtime::Task<host::IpcReply> get_dir_entry_with_timeout_command(Args args);
runtime::Task<host::IpcReply> get_dir_item_counts_batch_command(Args args);
runtime::Task<host::IpcReply> get_link_metadata_batch_command(Args args);

}  // namespace nolvo::ipc
