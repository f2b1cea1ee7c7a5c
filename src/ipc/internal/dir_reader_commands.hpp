#pragma once
// IPC bodies of the directory-listing commands.

#include "runtime/asio.hpp"
#include "src/dir_reader/records.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

// The `options` argument (a ReadDirOptions record, absent or null for all defaults).
dir_reader::ReadDirOptions read_dir_options(Args& args);

runtime::Task<host::IpcReply> read_dir_command(Args args);
runtime::Task<host::IpcReply> read_dir_with_timeout_command(Args args);
host::IpcReply resolve_windows_directory_shortcut_command(Args& args);

}  // namespace nolvo::ipc
