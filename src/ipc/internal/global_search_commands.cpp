#include "src/ipc/internal/global_search_commands.hpp"

#include "src/ipc/internal/app_dirs.hpp"
#include "host/core/paths.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "src/global_search/query.hpp"
#include "src/global_search/scan.hpp"
#include "src/ipc/internal/catalogue.hpp"
#include "src/ipc/internal/records.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {
namespace {

namespace gs = global_search;

std::vector<std::string> strings(const OrderedJson& value) { return value.get<std::vector<std::string>>(); }

struct InitJob {
  std::string dir;
  Result<gs::GlobalSearchStatus> operator()() {
    return gs::init_global_search(gs::global_search_state(), dir, gs::Timing::standard());
  }
};

struct IndexPathsJob {
  gs::IndexPathsSettings settings;
  host::AppHandle app;
  Result<uint64_t> operator()() {
    auto dir = [this] { return app_data_dir(app); };
    auto indexer = [](const gs::IndexPathsSettings& s, const std::string& data_dir) -> Result<uint64_t> {
      return gs::index_paths_into_live_index(gs::global_search_state(), data_dir, s, gs::Timing::standard());
    };
    return gs::index_search_paths(gs::global_search_state(), settings, dir, indexer);
  }
};

struct QueryJob {
  std::string dir;
  std::string query;
  gs::GlobalSearchQueryOptions options;
  Result<std::vector<gs::GlobalSearchHit>> operator()() {
    return gs::run_global_search_query(gs::global_search_state(), dir, query, options, gs::Timing::standard());
  }
};

struct PathQueryJob {
  std::vector<std::string> paths;
  std::string query;
  gs::GlobalSearchQueryOptions options;
  std::vector<gs::GlobalSearchHit> operator()() { return gs::run_global_search_path_query(paths, query, options); }
};

host::IpcReply hits_reply(const std::vector<gs::GlobalSearchHit>& hits) {
  return host::IpcValue(host::RawJson{gs::serialize_global_search_hits(hits)});
}

}  // namespace

gs::GlobalSearchSettings global_search_settings_from(const OrderedJson& d) {
  gs::GlobalSearchSettings out;
  out.scan_depth = d.at("scan_depth").get<uint64_t>();
  out.ignored_paths = strings(d.at("ignored_paths"));
  out.drive_roots = strings(d.at("drive_roots"));
  out.parallel_scan = d.at("parallel_scan").get<bool>();
  const OrderedJson& reason = d.at("scan_reason");
  if (reason.is_string()) out.scan_reason = gs::parse_scan_reason(reason.get<std::string>()).value_or(gs::ScanReason::Manual);
  return out;
}

gs::IndexPathsSettings index_paths_settings_from(const OrderedJson& d) {
  gs::IndexPathsSettings out;
  out.paths = strings(d.at("paths"));
  out.scan_depth = d.at("scan_depth").get<uint64_t>();
  out.ignored_paths = strings(d.at("ignored_paths"));
  return out;
}

gs::GlobalSearchQueryOptions global_search_query_options_from(const OrderedJson& d) {
  gs::GlobalSearchQueryOptions out;
  out.limit = d.at("limit").get<uint64_t>();
  out.include_files = d.at("include_files").get<bool>();
  out.include_directories = d.at("include_directories").get<bool>();
  out.exact_match = d.at("exact_match").get<bool>();
  out.typo_tolerance = d.at("typo_tolerance").get<bool>();
  const OrderedJson& threshold = d.at("min_score_threshold");
  if (threshold.is_number()) out.min_score_threshold = static_cast<float>(threshold.get<double>());
  return out;
}

host::IpcReply global_search_get_status_body(Args&) {
  return gs::serialize_global_search_status(gs::get_search_status(gs::global_search_state()));
}

host::IpcReply global_search_cancel_scan_body(Args&) {
  gs::cancel_search_scan(gs::global_search_state());
  return OrderedJson(nullptr);
}

runtime::Task<host::IpcReply> global_search_init_command(Args args) {
  auto dir = app_data_dir(args.app());
  args.release();
  if (!dir) co_return host::IpcReply(fail(std::move(dir.error().message)));
  InitJob job{std::move(*dir)};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return host::IpcReply(fail("Global search init task failed: " + outcome.error().message));
  if (!*outcome) co_return host::IpcReply(fail(std::move(outcome->error().message)));
  co_return gs::serialize_global_search_status(**outcome);
}

runtime::Task<host::IpcReply> global_search_start_scan_command(Args args) {
  auto settings = global_search_settings_from(args.value({"settings", ArgKind::kRecord, &records::global_search_settings()}));
  auto dir = app_data_dir(args.app());
  args.release();
  // The scan runs on the blocking pool; the command does not wait for it.
  auto start = [](gs::FullScanJob job) -> Result<void> {
    runtime::Runtime* current = runtime::Runtime::current();
    runtime::BlockingPool& pool = current != nullptr ? current->blocking_pool() : runtime::runtime().blocking_pool();
    pool.submit([job = std::move(job)](bool run) {
      gs::GlobalSearchState& state = gs::global_search_state();
      if (run) {
        gs::run_global_search_full_scan(state, job, gs::Timing::standard());
      } else {
        state.update_status(gs::clear_running_scan_marks);
      }
    });
    return {};
  };
  co_return to_reply(gs::start_search_scan(gs::global_search_state(), settings, dir, start));
}

runtime::Task<host::IpcReply> global_search_index_paths_command(Args args) {
  IndexPathsJob job{index_paths_settings_from(args.value({"settings", ArgKind::kRecord, &records::index_paths_settings()})),
                    args.app()};
  args.release();
  if (job.settings.paths.empty()) co_return OrderedJson(0);
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return host::IpcReply(fail("Global search path indexing task failed: " + outcome.error().message));
  if (!*outcome) co_return host::IpcReply(fail(std::move(outcome->error().message)));
  const uint64_t added = **outcome;
  co_return OrderedJson(added);
}

runtime::Task<host::IpcReply> global_search_query_command(Args args) {
  QueryJob job{{}, args.text("query"),
               global_search_query_options_from(args.value({"options", ArgKind::kRecord, &records::global_search_query_options()}))};
  auto dir = app_data_dir(args.app());
  args.release();
  if (!dir) co_return host::IpcReply(fail(std::move(dir.error().message)));
  job.dir = std::move(*dir);
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return host::IpcReply(fail("Global search query task failed: " + outcome.error().message));
  if (!*outcome) co_return host::IpcReply(fail(std::move(outcome->error().message)));
  co_return hits_reply(**outcome);
}

runtime::Task<host::IpcReply> global_search_query_paths_command(Args args) {
  PathQueryJob job{args.texts("paths"), args.text("query"),
                   global_search_query_options_from(args.value({"options", ArgKind::kRecord, &records::global_search_query_options()}))};
  args.release();
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return host::IpcReply(fail("Global search path query task failed: " + outcome.error().message));
  co_return hits_reply(*outcome);
}

}  // namespace nolvo::ipc
