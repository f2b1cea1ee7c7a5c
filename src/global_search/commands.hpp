#pragma once
// The global search commands on the process-wide state: start-up, status, cancel, starting a
// full scan and indexing chosen folders, with the settings records the interface sends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "src/global_search/internal/index_dirs.hpp"
#include "src/global_search/internal/state.hpp"
#include "src/global_search/internal/status.hpp"

namespace nolvo::global_search {

struct GlobalSearchSettings {
  uint64_t scan_depth = 0;
  std::vector<std::string> ignored_paths;
  std::vector<std::string> drive_roots;
  bool parallel_scan = false;
  ScanReason scan_reason = ScanReason::Manual;
};

struct IndexPathsSettings {
  std::vector<std::string> paths;
  uint64_t scan_depth = 0;
  std::vector<std::string> ignored_paths;
};

struct GlobalSearchQueryOptions {
  uint64_t limit = 0;
  bool include_files = false;
  bool include_directories = false;
  bool exact_match = false;
  bool typo_tolerance = false;
  std::optional<float> min_score_threshold;
};

// The process-wide state, made on first use.
GlobalSearchState& global_search_state();

// Everything a full scan starts with.
struct FullScanJob {
  GlobalSearchSettings settings;
  uint64_t started_ms = 0;
  std::string app_data_dir;
  std::string live_dir;
  std::string staging_dir;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
};

// Hands a full scan to the blocking pool without waiting; an error when it cannot start.
using FullScanStarter = std::function<Result<void>(FullScanJob job)>;
// Indexes the chosen folders into the live index; the number of documents added.
using PathIndexer = std::function<Result<uint64_t>(const IndexPathsSettings& settings, const std::string& app_data_dir)>;

// `global_search_get_status`: a copy of the status block (never waits for the handles lock).
GlobalSearchStatus get_search_status(const GlobalSearchState& state);

// `global_search_cancel_scan`: flags a running scan that is not committing; otherwise nothing.
void cancel_search_scan(GlobalSearchState& state);

// `global_search_start_scan`: marks a scan as running and starts it; nothing when one runs. A
// failed folder lookup or start undoes the marks and is the error.
Result<void> start_search_scan(GlobalSearchState& state, const GlobalSearchSettings& settings,
                               const Result<std::string>& app_data_dir, const FullScanStarter& start);

// The full scan's choice after walking: false when it was cancelled; otherwise marks the scan as
// committing (cancellation is then refused). Taken under the status mutex, so it cannot
// interleave with `cancel_search_scan`.
bool enter_commit_phase(GlobalSearchState& state);

// The marks every full scan clears when it ends (any outcome).
void clear_running_scan_marks(GlobalSearchStatus& status);

// `global_search_index_paths`: 0 for no paths; "A full scan is already in progress" while one
// runs; otherwise the indexer's count or error.
Result<uint64_t> index_search_paths(GlobalSearchState& state, const IndexPathsSettings& settings,
                                    const std::function<Result<std::string>()>& app_data_dir,
                                    const PathIndexer& indexer);

// `global_search_init`: the start-up task, then the state filled from what it opened; the copy of
// the status block.
Result<GlobalSearchStatus> init_global_search(GlobalSearchState& state, std::string_view app_data_dir,
                                              const Timing& timing);

}  // namespace nolvo::global_search
