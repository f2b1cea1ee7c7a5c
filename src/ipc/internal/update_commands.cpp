/*
 * Answers whether updates are managed externally, checks the default release feed for a newer
 * version, and downloads an installer. The check and the download take what they need from the
 * arguments before release(), and a failure becomes an error reply.
 */
#include "src/ipc/internal/update_commands.hpp"

#include "base/json.hpp"
#include "src/app_updater/distribution.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {

host::IpcReply app_updates_managed_externally_command(Args&) {
  return OrderedJson(app_updater::app_updates_managed_externally());
}

host::IpcReply check_for_updates_command(Args& args) {
  std::string current = args.text("currentVersion");
  args.release();
  auto result = app_updater::check_for_updates(current, app_updater::default_release_feed());
  if (!result) return forward_error(std::move(result));
  return app_updater::to_json(*result);
}

host::IpcReply download_release_installer_command(Args& args) {
  app_updater::InstallerDownloadRequest request{args.text("downloadUrl"), args.text("fileName"),
                                                args.optional_text("progressEventId")};
  host::AppHandle app = args.app();
  args.release();
  // Holds app by reference, which is enough because the download below ends before this local goes
  // out of scope.
  auto emit = [&app](std::string_view event, const OrderedJson& payload) { app.emit(event, payload); };
  return to_reply(app_updater::download_release_installer(request, app_updater::installer_download_environment(emit)));
}

}  // namespace nolvo::ipc
