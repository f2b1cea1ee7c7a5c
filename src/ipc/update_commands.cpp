/*
 * Answers one update command directly and the other from a coroutine, which reads its argument
 * first, runs the release check on the blocking pool and turns the outcome into a reply.
 */
#include "src/ipc/update_commands.hpp"

#include "base/json.hpp"
#include "runtime/run_blocking.hpp"
#include "src/app_updater/distribution.hpp"
#include "src/ipc/reply.hpp"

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
  // The outer result fails when the pool could not run the job, the inner one when the check
  // failed; either way the caller gets the error text.
  Result<Result<OrderedJson>> outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail(std::move(outcome.error().message));
  co_return to_reply(std::move(*outcome));
}

}  // namespace nolvo::ipc
