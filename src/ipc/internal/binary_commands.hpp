/*
 * Declares the command bodies that the catalogue binds to their names; each returns a finished
 * reply and may block on the disk or network, so they are registered for the blocking pool.
 */
#pragma once
// IPC bodies of the helper-program stores: the shared store and the per-extension binaries.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply get_shared_binaries_base_dir_command(Args& args);
host::IpcReply shared_binary_exists_command(Args& args);
host::IpcReply get_shared_binary_path_command(Args& args);
host::IpcReply remove_shared_binary_command(Args& args);
host::IpcReply download_shared_binary_command(Args& args);
host::IpcReply download_and_extract_shared_binary_command(Args& args);

// These also read callerExtensionId, so that the store can compare the caller with the extension
// it targets.
host::IpcReply download_extension_binary_command(Args& args);
host::IpcReply download_and_extract_extension_binary_command(Args& args);
host::IpcReply extension_binary_exists_command(Args& args);
host::IpcReply get_extension_binary_path_command(Args& args);
host::IpcReply remove_extension_binary_command(Args& args);

}  // namespace nolvo::ipc
