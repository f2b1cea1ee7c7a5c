#pragma once
// IPC bodies of the clipboard: file lists, text, the change token, the watcher and the source.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> set_system_clipboard_files_command(Args args);
runtime::Task<host::IpcReply> read_system_clipboard_files_command(Args args);
runtime::Task<host::IpcReply> clear_system_clipboard_files_command(Args args);
runtime::Task<host::IpcReply> read_system_clipboard_text_command(Args args);
runtime::Task<host::IpcReply> read_system_clipboard_change_token_command(Args args);
runtime::Task<host::IpcReply> get_clipboard_source_context_command(Args args);
host::IpcReply ensure_system_clipboard_watcher_command(Args& args);

}  // namespace nolvo::ipc
