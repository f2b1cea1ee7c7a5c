/*
 * Connects shell commands to the windows, launch and startup storage code. The window and tray
 * actions answer null once their call returns, the launch context is returned as JSON, and the
 * storage bootstrap is a coroutine that answers when its task finishes.
 */
#include "src/ipc/internal/shell_commands.hpp"

#include "src/launch/launch_args.hpp"
#include "src/startup_storage_bootstrap.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/tray.hpp"
#include "src/windows/window_events.hpp"

namespace nolvo::ipc {

host::IpcReply configure_webview_hide_pdf_more_settings_command(Args& args) {
  windows::configure_webview_hide_pdf_more_settings(args.window());
  return OrderedJson(nullptr);
}

host::IpcReply get_launch_context_command(Args&) { return launch::to_json(launch::get_launch_context()); }

host::IpcReply reload_webview_command(Args& args) {
  windows::reload_webview(args.app());
  return OrderedJson(nullptr);
}

host::IpcReply update_tray_shortcut_command(Args& args) {
  std::string shortcut = args.text("shortcut");
  // Empty text is passed on as no shortcut. Otherwise the view points into the local string, which
  // outlives the call.
  windows::update_tray_shortcut(args.app(), shortcut.empty() ? std::nullopt : std::optional<std::string_view>(shortcut));
  return OrderedJson(nullptr);
}

runtime::Task<host::IpcReply> get_startup_storage_bootstrap_command(Args args) {
  namespace ssb = startup_storage_bootstrap;
  // The state handle stays in the coroutine frame, since the task is given a reference to what it
  // points to.
  auto state = args.state<ssb::StartupStorageBootstrapState>("state");
  host::AppHandle app = args.app();
  args.release();
  runtime::Task<OrderedJson> task = ssb::get_startup_storage_bootstrap(*state, std::move(app));
  co_return host::IpcReply(co_await std::move(task));
}

}  // namespace nolvo::ipc
