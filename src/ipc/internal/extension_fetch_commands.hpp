#pragma once
// IPC bodies of the extension catalogue's repository fetches; they block on the network and
// run on the blocking pool.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply fetch_github_tags_command(Args& args);
host::IpcReply fetch_url_text_command(Args& args);

}  // namespace nolvo::ipc
