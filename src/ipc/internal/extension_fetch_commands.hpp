#pragma once
// IPC bodies of the extension catalogue's repository fetches.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> fetch_github_tags_command(Args args);
runtime::Task<host::IpcReply> fetch_url_text_command(Args args);

}  // namespace nolvo::ipc
