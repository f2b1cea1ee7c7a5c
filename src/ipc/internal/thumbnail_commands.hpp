#pragma once
// IPC bodies of the thumbnail commands.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> generate_image_thumbnail_command(Args args);
host::IpcReply cache_video_thumbnail_command(Args& args);
host::IpcReply get_cached_video_thumbnail_command(Args& args);

}  // namespace nolvo::ipc
