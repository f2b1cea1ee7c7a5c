/*
 * Takes typed arguments out of the request, calls the dir_size cache, registry and walk, and turns
 * what comes back into JSON replies. The pin, cancel, cache and lookup commands answer directly,
 * while the two size commands are coroutines that hand a BatchJob to run_blocking and resume with
 * its results. Both size commands copy their arguments and the app handle out of Args before
 * releasing it, and events leave through a sink built on that handle.
 */
#include "src/ipc/internal/dir_size_commands.hpp"

#include "runtime/run_blocking.hpp"
#include "src/dir_size/cache.hpp"
#include "src/dir_size/registry.hpp"
#include "src/dir_size/requests.hpp"
#include "src/dir_size/walk.hpp"

namespace nolvo::ipc {
namespace {

dir_size::EventSink app_sink(const host::AppHandle& app) {
  // Captures the handle by copy, so the sink still works after the command's own `app` is gone.
  return [app](std::string_view event, const OrderedJson& payload) { app.emit(event, payload); };
}

// The blocking work of one size command; owns its arguments.
struct BatchJob {
  std::vector<std::string> paths;
  dir_size::DirSizeOptions options;
  std::vector<dir_size::DirSizeResult> operator()() const { return dir_size::run_dir_size_batch(paths, options); }
};

}  // namespace

host::IpcReply pin_dir_sizes_command(Args& args) {
  dir_size::pin_dir_sizes(args.texts("paths"));
  return OrderedJson(nullptr);
}

host::IpcReply unpin_dir_sizes_command(Args& args) {
  dir_size::unpin_dir_sizes(args.texts("paths"));
  return OrderedJson(nullptr);
}

// The reply is a JSON boolean, false for a path with no calculation running.
host::IpcReply cancel_dir_size_command(Args& args) { return OrderedJson(dir_size::cancel_dir_size(args.text("path"))); }

host::IpcReply clear_dir_size_cache_command(Args&) {
  dir_size::clear_dir_size_cache();
  return OrderedJson(nullptr);
}

host::IpcReply remap_dir_size_cache_command(Args& args) {
  std::string old_path = args.text("oldPath");
  std::string new_path = args.text("newPath");
  dir_size::remap_dir_size_cache(old_path, new_path);
  return OrderedJson(nullptr);
}

host::IpcReply invalidate_dir_size_cache_command(Args& args) {
  dir_size::invalidate_dir_size_cache(args.texts("paths"));
  return OrderedJson(nullptr);
}

host::IpcReply get_active_calculations_command(Args&) { return OrderedJson(dir_size::get_active_calculations()); }

host::IpcReply get_dir_size_progress_command(Args& args) {
  std::optional<dir_size::DirSizeResult> record = dir_size::get_dir_size_progress(args.text("path"));
  // No record becomes null, which keeps it apart from a record whose size is 0.
  return record ? OrderedJson(*record) : OrderedJson(nullptr);
}

// Args comes by value so that it lives in the coroutine frame rather than with the caller.
runtime::Task<host::IpcReply> get_dir_sizes_batch_command(Args args) {
  std::vector<std::string> paths = args.texts("paths");
  std::optional<uint64_t> timeout_ms = args.optional_u64("timeoutMs");
  std::optional<bool> use_cache = args.optional_boolean("useCache");
  std::optional<bool> require_pin = args.optional_boolean("requirePin");
  host::AppHandle app = args.app();
  args.release();
  // An absent or null option arrives here as nullopt, which leaves the choice of default to
  // batch_options.
  BatchJob job{std::move(paths), dir_size::batch_options(timeout_ms, use_cache, require_pin, app_sink(app))};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  // Without an outcome the reply is an empty array, the same as for an empty `paths`.
  if (!outcome) co_return OrderedJson::array();
  co_return OrderedJson(*outcome);
}

runtime::Task<host::IpcReply> get_dir_size_command(Args args) {
  std::string path = args.text("path");
  std::optional<uint64_t> timeout_ms = args.optional_u64("timeoutMs");
  host::AppHandle app = args.app();
  args.release();
  // Called before the job is handed over, so that reports can begin while the walk is still
  // running.
  dir_size::start_dir_size_progress_thread(app_sink(app));
  // `path` is copied into the one-element list because the error record below still needs it.
  BatchJob job{{path}, dir_size::single_options(timeout_ms, app_sink(app))};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  // The empty check must come before front(), which is undefined on an empty vector.
  if (!outcome || outcome->empty()) co_return OrderedJson(dir_size::dir_size_error_result(path, "Task failed"));
  co_return OrderedJson(outcome->front());
}

}  // namespace nolvo::ipc
