/*
 * Offers the extension command bodies in two shapes. Those returning a Task own their Args,
 * because a coroutine may run after its caller's variables are gone. The others borrow Args, do
 * blocking work and return the finished reply directly. In both, a failure comes back as an error
 * reply.
 */
#pragma once
// IPC bodies of the extension runtime: folders and manifest, command tasks, HTTP requests and
// the part-file renaming.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> get_extensions_dir_command(Args args);
runtime::Task<host::IpcReply> get_extension_path_command(Args args);
runtime::Task<host::IpcReply> get_extension_storage_path_command(Args args);
runtime::Task<host::IpcReply> read_extension_manifest_command(Args args);
runtime::Task<host::IpcReply> start_extension_command_command(Args args);
runtime::Task<host::IpcReply> cancel_extension_command_command(Args args);
runtime::Task<host::IpcReply> cancel_all_extension_commands_command(Args args);
// The bodies taking a reference release Args themselves before their long work, so a caller must
// not read the arguments once one has been called.
host::IpcReply extension_http_request_command(Args& args);
runtime::Task<host::IpcReply> rename_part_files_to_ts_command(Args args);
host::IpcReply run_extension_command_command(Args& args);
host::IpcReply extension_path_exists_command(Args& args);
host::IpcReply extension_paths_exist_command(Args& args);
host::IpcReply read_extension_file_command(Args& args);
host::IpcReply import_extension_storage_file_command(Args& args);
host::IpcReply download_extension_file_command(Args& args);
host::IpcReply read_file_binary_command(Args& args);
host::IpcReply write_file_binary_command(Args& args);
host::IpcReply delete_file_binary_command(Args& args);
host::IpcReply read_text_preview_command(Args& args);
host::IpcReply is_path_within_directory_command(Args& args);

}  // namespace nolvo::ipc
