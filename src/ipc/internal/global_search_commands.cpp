/*
 * Connects the search commands to the one shared search state. Init opens the index in the app
 * data folder and starts the warming of answers, a scan is handed to the blocking pool, and status
 * and cancel act on the same state while it runs. Settings are decoded from records before any
 * work. The query over given paths stands apart, as it uses neither the state nor the folder.
 */
#include "src/ipc/internal/global_search_commands.hpp"

#include "src/ipc/internal/app_dirs.hpp"
#include "host/core/paths.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/runtime.hpp"
#include "src/global_search/query.hpp"
#include "src/global_search/scan.hpp"
#include "src/ipc/internal/catalogue.hpp"
#include "src/ipc/internal/records.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {
namespace {

namespace gs = global_search;

// The hits are already serialised text and go out as raw JSON, so no JSON tree has to be built for
// a long list.
host::IpcReply hits_reply(const std::vector<gs::GlobalSearchHit>& hits) {
  return host::IpcValue(host::RawJson{gs::serialize_global_search_hits(hits)});
}

}  // namespace

host::IpcReply global_search_get_status_body(Args&) {
  return gs::serialize_global_search_status(gs::get_search_status(gs::global_search_state()));
}

// Answers null at once and does not say whether a scan was running.
host::IpcReply global_search_cancel_scan_body(Args&) {
  gs::cancel_search_scan(gs::global_search_state());
  return OrderedJson(nullptr);
}

host::IpcReply global_search_init_command(Args& args) {
  auto dir = app_data_dir(args.app());
  if (!dir) return fail(std::move(dir.error().message));
  auto status = gs::init_global_search(gs::global_search_state(), *dir, gs::Timing::standard());
  // A failed init returns here, so warming starts only on a state that has been set up.
  if (!status) return fail(std::move(status.error().message));
  // The window's first ask of a keystroke (ui/src/state/search.svelte.ts): its answers to the
  // first letter of a search are computed before it is typed.
  gs::start_answer_warming(gs::global_search_state(), *dir,
                           gs::GlobalSearchQueryOptions{.limit = 40,
                                                        .include_files = true,
                                                        .include_directories = true,
                                                        .exact_match = false,
                                                        .typo_tolerance = true,
                                                        .min_score_threshold = std::nullopt});
  // This is the status init returned, taken before the warming began.
  return gs::serialize_global_search_status(*status);
}

// Answers as soon as the scan has been handed over. The folder Result goes on unchecked, so
// start_search_scan deals with a failed lookup.
runtime::Task<host::IpcReply> global_search_start_scan_command(Args args) {
  auto settings = read_record(args, "settings", ArgKind::kRecord, records::global_search_settings());
  auto dir = app_data_dir(args.app());
  args.release();
  // The scan runs on the blocking pool; the command does not wait for it.
  auto start = [](gs::FullScanJob job) -> Result<void> {
    // Prefers the pool of the runtime this thread belongs to, and falls back to the global one
    // when called outside any runtime.
    runtime::Runtime* current = runtime::Runtime::current();
    runtime::BlockingPool& pool = current != nullptr ? current->blocking_pool() : runtime::runtime().blocking_pool();
    pool.submit([job = std::move(job)](bool run) {
      // Fetched again on the pool thread, so the job carries no reference from the command, which
      // may have ended.
      gs::GlobalSearchState& state = gs::global_search_state();
      if (run) {
        gs::run_global_search_full_scan(state, job, gs::Timing::standard());
      } else {
        // The pool can call back without letting the job run. The marks of a running scan must
        // then be cleared, or the status would go on showing a scan that never started.
        state.update_status(gs::clear_running_scan_marks);
      }
    });
    return {};
  };
  co_return to_reply(gs::start_search_scan(gs::global_search_state(), settings, dir, start));
}

host::IpcReply global_search_index_paths_command(Args& args) {
  gs::IndexPathsSettings settings = read_record(args, "settings", ArgKind::kRecord, records::index_paths_settings());
  host::AppHandle app = args.app();
  args.release();
  // Nothing to index is answered with 0 before the folder is looked up, so an empty list cannot
  // fail on it.
  if (settings.paths.empty()) return OrderedJson(0);
  // A callable and not a value, so the folder is looked up only if index_search_paths asks for it.
  // It uses the copied handle because args is already released.
  auto dir = [&app] { return app_data_dir(app); };
  auto indexer = [](const gs::IndexPathsSettings& s, const std::string& data_dir) -> Result<uint64_t> {
    return gs::index_paths_into_live_index(gs::global_search_state(), data_dir, s, gs::Timing::standard());
  };
  auto added = gs::index_search_paths(gs::global_search_state(), settings, dir, indexer);
  if (!added) return fail(std::move(added.error().message));
  return OrderedJson(*added);
}

host::IpcReply global_search_query_command(Args& args) {
  std::string query = args.text("query");
  gs::GlobalSearchQueryOptions options =
      read_record(args, "options", ArgKind::kRecord, records::global_search_query_options());
  auto dir = app_data_dir(args.app());
  args.release();
  // A failed folder lookup is reported only here, after the arguments have been decoded and
  // released.
  if (!dir) return fail(std::move(dir.error().message));
  auto hits = gs::run_global_search_query(gs::global_search_state(), *dir, query, options, gs::Timing::standard());
  if (!hits) return fail(std::move(hits.error().message));
  return hits_reply(*hits);
}

// Searches the given list alone, so there is no index to open and no failure to pass on once the
// arguments are read.
host::IpcReply global_search_query_paths_command(Args& args) {
  std::vector<std::string> paths = args.texts("paths");
  std::string query = args.text("query");
  gs::GlobalSearchQueryOptions options =
      read_record(args, "options", ArgKind::kRecord, records::global_search_query_options());
  args.release();
  return hits_reply(gs::run_global_search_path_query(paths, query, options));
}

}  // namespace nolvo::ipc
