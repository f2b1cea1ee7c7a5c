#pragma once
// Commands of the application shell: windows, tray, launch context and the storage bootstrap.

#include "src/ipc/internal/catalogue.hpp"

namespace nolvo::ipc {

host::IpcReply configure_webview_hide_pdf_more_settings_command(Args& args);
host::IpcReply get_launch_context_command(Args& args);
host::IpcReply reload_webview_command(Args& args);
host::IpcReply update_tray_shortcut_command(Args& args);
runtime::Task<host::IpcReply> get_startup_storage_bootstrap_command(Args args);

}  // namespace nolvo::ipc
