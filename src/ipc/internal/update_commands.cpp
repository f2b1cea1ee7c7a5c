#include "src/ipc/internal/update_commands.hpp"

#include "base/json.hpp"
#include "runtime/run_blocking.hpp"
#include "src/app_updater/distribution.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {

host::IpcReply app_updates_managed_externally_command(Args&) {
  return OrderedJson(app_updater::app_updates_managed_externally());
}

runtime::Task<host::IpcReply> check_for_updates_command(Args args) {
  std::string current = args.text("currentVersion");
  args.release();
  auto job = [current = std::move(current)]() -> Result<OrderedJson> {
    auto result = app_updater::check_for_updates(current, app_updater::default_release_feed());
    if (!result) return std::unexpected(std::move(result.error()));
    return app_updater::to_json(*result);
  };
  Result<Result<OrderedJson>> outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail(std::move(outcome.error().message));
  co_return to_reply(std::move(*outcome));
}

runtime::Task<host::IpcReply> download_release_installer_command(Args args) {
  app_updater::InstallerDownloadRequest request{args.text("downloadUrl"), args.text("fileName"),
                                                args.optional_text("progressEventId")};
  host::AppHandle app = args.app();
  args.release();
  auto job = [request = std::move(request), app = std::move(app)]() -> Result<OrderedJson> {
    auto emit = [&app](std::string_view event, const OrderedJson& payload) { app.emit(event, payload); };
    auto saved = app_updater::download_release_installer(request, app_updater::installer_download_environment(emit));
    if (!saved) return std::unexpected(std::move(saved.error()));
    return OrderedJson(std::move(*saved));
  };
  Result<Result<OrderedJson>> outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail(std::move(outcome.error().message));
  co_return to_reply(std::move(*outcome));
}

}  // namespace nolvo::ipc
