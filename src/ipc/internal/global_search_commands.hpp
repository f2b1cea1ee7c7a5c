#pragma once
// IPC bodies of the global search: start-up, status, cancel, starting a scan, indexing folders;
// and the typed records of the settings arguments.

#include "runtime/asio.hpp"
#include "src/global_search/commands.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

// The records from their decoded form (objects keyed by member, as `convert` gives them).
global_search::GlobalSearchSettings global_search_settings_from(const OrderedJson& decoded);
global_search::IndexPathsSettings index_paths_settings_from(const OrderedJson& decoded);
global_search::GlobalSearchQueryOptions global_search_query_options_from(const OrderedJson& decoded);

host::IpcReply global_search_get_status_body(Args& args);
host::IpcReply global_search_cancel_scan_body(Args& args);
host::IpcReply global_search_init_command(Args& args);
runtime::Task<host::IpcReply> global_search_start_scan_command(Args args);
host::IpcReply global_search_index_paths_command(Args& args);
// The name queries; their answers are JSON arrays of hits written as text.
host::IpcReply global_search_query_command(Args& args);
host::IpcReply global_search_query_paths_command(Args& args);

}  // namespace nolvo::ipc
