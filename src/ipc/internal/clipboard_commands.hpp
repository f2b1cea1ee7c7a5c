#pragma once
// IPC bodies of the clipboard: file lists, text, the change token, the watcher, the source,
// pictures both ways and the simulated paste shortcut.

#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply set_system_clipboard_files_command(Args& args);
host::IpcReply read_system_clipboard_files_command(Args& args);
host::IpcReply clear_system_clipboard_files_command(Args& args);
host::IpcReply read_system_clipboard_text_command(Args& args);
host::IpcReply read_system_clipboard_change_token_command(Args& args);
runtime::Task<host::IpcReply> get_clipboard_source_context_command(Args args);
host::IpcReply ensure_system_clipboard_watcher_command(Args& args);
host::IpcReply read_system_clipboard_image_info_command(Args& args);
host::IpcReply save_system_clipboard_image_to_temp_command(Args& args);
host::IpcReply read_system_clipboard_image_png_bytes_command(Args& args);
host::IpcReply paste_saved_clipboard_image_command(Args& args);
host::IpcReply paste_system_clipboard_image_command(Args& args);
host::IpcReply set_system_clipboard_image_from_png_bytes_command(Args& args);
host::IpcReply set_system_clipboard_image_from_path_command(Args& args);
host::IpcReply simulate_paste_shortcut_command(Args& args);

}  // namespace nolvo::ipc
