#pragma once
// IPC bodies of the background media commands.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> copy_files_to_backgrounds_command(Args args);
runtime::Task<host::IpcReply> download_url_to_path_command(Args args);
runtime::Task<host::IpcReply> resolve_background_source_to_cache_command(Args args);

}  // namespace nolvo::ipc
