#pragma once
// IPC bodies of the global search: start-up, status, cancel, starting a scan, indexing folders.

#include "runtime/asio.hpp"
#include "src/global_search/commands.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply global_search_get_status_body(Args& args);
host::IpcReply global_search_cancel_scan_body(Args& args);
host::IpcReply global_search_init_command(Args& args);
runtime::Task<host::IpcReply> global_search_start_scan_command(Args args);
host::IpcReply global_search_index_paths_command(Args& args);
// The name queries; their answers are JSON arrays of hits written as text.
host::IpcReply global_search_query_command(Args& args);
host::IpcReply global_search_query_paths_command(Args& args);

}  // namespace nolvo::ipc
