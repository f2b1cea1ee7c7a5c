/*
 * Connects the folder watch commands to dir_watcher, with errors passed on as error replies.
 * Watching hands over a sink that emits through a copy of the app handle, so events can still go
 * out after the command has answered.
 */
#include "src/ipc/internal/dir_watcher_commands.hpp"

#include "src/dir_watcher/dir_watcher.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {
runtime::Task<host::IpcReply> watch_directory_command(Args args) {
  std::string path = args.text("path");
  host::AppHandle app = args.app();
  args.release();
  auto sink = [app](std::string_view event, const OrderedJson& payload) { app.emit(event, payload); };
  co_return to_reply(dir_watcher::watch_directory(std::move(sink), path));
}

runtime::Task<host::IpcReply> unwatch_directory_command(Args args) {
  std::string path = args.text("path");
  args.release();
  co_return to_reply(dir_watcher::unwatch_directory(path));
}

host::IpcReply get_watched_directories_command(Args&) {
  auto keys = dir_watcher::get_watched_directories();
  // Checked first because dereferencing a failed result is not allowed.
  if (!keys) return forward_error(std::move(keys));
  return OrderedJson(std::move(*keys));
}

}  // namespace nolvo::ipc
