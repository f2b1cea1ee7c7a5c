/*
 * Moves one shared status block and one cancel flag through the life of a scan. A start marks the
 * block as scanning and then hands a job to the starter; a cancel raises the flag that job shares;
 * the end of the walk asks to commit and is refused once the flag is up. These choices are made
 * inside with_status, so a cancel and a commit cannot both win. Start-up instead opens the index
 * first, then fills the live handles and the block from it.
 */
#include "src/global_search/commands.hpp"

namespace nolvo::global_search {

// C++ builds a function-local static once, even when several threads make the first call together.
GlobalSearchState& global_search_state() {
  static GlobalSearchState state;
  return state;
}

GlobalSearchStatus get_search_status(const GlobalSearchState& state) { return state.status(); }

void cancel_search_scan(GlobalSearchState& state) {
  state.with_status([&](GlobalSearchStatus& s) {
    if (!s.is_scan_in_progress || s.is_committing) return;
    // Flag and phase change in one step under the status mutex: a cancel that comes first makes
    // enter_commit_phase return false, and one that comes second stops at the guard above.
    state.cancel_flag()->store(true, std::memory_order_seq_cst);
    s.scan_phase = ScanPhase::kCanceling;
  });
}

bool enter_commit_phase(GlobalSearchState& state) {
  return state.with_status([&](GlobalSearchStatus& s) {
    if (state.cancel_flag()->load(std::memory_order_seq_cst)) return false;
    s.is_committing = true;
    s.scan_phase = ScanPhase::kCommitting;
    return true;
  });
}

// Takes the block itself, so it is to be run inside a status update. The cancel flag stays as it
// is until the next start lowers it, and drive errors and last-scan facts are kept.
void clear_running_scan_marks(GlobalSearchStatus& s) {
  s.is_scan_in_progress = false;
  s.is_committing = false;
  s.is_parallel_scan = false;
  s.scan_phase = ScanPhase::kIdle;
  s.scan_reason.reset();
  s.current_drive_root.reset();
  s.current_scan_path.reset();
  s.scan_indexed_item_count = 0;
}

Result<void> start_search_scan(GlobalSearchState& state, const GlobalSearchSettings& settings,
                               const Result<std::string>& app_data_dir, const FullScanStarter& start) {
  const uint64_t started_ms = unix_time_ms();
  const bool marked = state.with_status([&](GlobalSearchStatus& s) {
    if (s.is_scan_in_progress) return false;
    s.is_scan_in_progress = true;
    // One root leaves nothing to run side by side: parallel_scan with only "C:/" is recorded as
    // false, with "C:/" and "D:/" as true.
    s.is_parallel_scan = settings.parallel_scan && settings.drive_roots.size() >= 2;
    s.scan_phase = ScanPhase::kScanning;
    s.scan_reason = settings.scan_reason;
    s.current_drive_root.reset();
    s.current_scan_path.reset();
    s.scan_indexed_item_count = 0;
    s.drive_scan_errors.clear();
    s.scanned_drives_count = 0;
    s.total_drives_count = static_cast<uint32_t>(settings.drive_roots.size());
    s.last_scan_error.reset();
    // Lowered in the same step that marks the scan as running. Lowered any later, it could wipe
    // out a cancel that arrived in between.
    state.cancel_flag()->store(false, std::memory_order_seq_cst);
    return true;
  });
  if (!marked) return {};

  auto undo = [&](Error error) -> Result<void> {
    state.update_status([](GlobalSearchStatus& s) {
      s.is_scan_in_progress = false;
      s.is_parallel_scan = false;
      s.scan_phase = ScanPhase::kIdle;
      s.scan_reason.reset();
    });
    return std::unexpected(std::move(error));
  };
  // Looked at only after the marks are set, so a start during a running scan succeeds quietly even
  // when the folder lookup failed.
  if (!app_data_dir) return undo(app_data_dir.error());
  FullScanJob job;
  job.settings = settings;
  job.started_ms = started_ms;
  job.app_data_dir = *app_data_dir;
  job.live_dir = global_search_dir(*app_data_dir) + "/index";
  job.staging_dir = unique_search_index_dir(*app_data_dir, "staging");
  job.cancel_flag = state.cancel_flag();
  // Called outside the status callback, so the starter is free to read or change the status
  // itself.
  if (auto started = start(std::move(job)); !started) return undo(started.error());
  return {};
}

Result<uint64_t> index_search_paths(GlobalSearchState& state, const IndexPathsSettings& settings,
                                    const std::function<Result<std::string>()>& app_data_dir,
                                    const PathIndexer& indexer) {
  if (settings.paths.empty()) return 0;
  if (state.status().is_scan_in_progress) return fail("A full scan is already in progress");
  // The lookup is a callback so that an empty request or a running scan costs no folder access.
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return indexer(settings, *dir);
}

Result<GlobalSearchStatus> init_global_search(GlobalSearchState& state, std::string_view app_data_dir,
                                              const Timing& timing) {
  // Opened before the lock is taken: queries are not held up meanwhile, and a failure leaves
  // handles and status as they were.
  auto opened = open_live_search_index(app_data_dir, timing);
  if (!opened) return std::unexpected(opened.error());

  // Held to the end, so whoever holds this lock never sees new handles with the old status. The
  // order is handles first, then status.
  std::unique_lock handles_lock(state.handles_mutex());
  LiveHandles& handles = state.handles();
  handles.index = opened->handles.index;
  handles.reader = opened->handles.reader;
  handles.fields = opened->handles.fields;
  state.warmer().wake();
  GlobalSearchStatus copy;
  state.update_status([&](GlobalSearchStatus& s) {
    s.indexed_item_count = opened->document_count;
    s.index_size_bytes = opened->size_bytes;
    const GlobalSearchMeta none;
    const GlobalSearchMeta& meta = opened->meta ? *opened->meta : none;
    const bool read = opened->meta.has_value();
    s.last_scan_time = read ? meta.last_scan_time : std::nullopt;
    s.last_scan_outcome = read ? meta.last_scan_outcome : std::nullopt;
    s.last_scan_reason = read ? meta.last_scan_reason : std::nullopt;
    s.last_scan_started_time = read ? meta.last_scan_started_time : std::nullopt;
    s.last_scan_finished_time = read ? meta.last_scan_finished_time : std::nullopt;
    s.last_scan_duration_ms = read ? meta.last_scan_duration_ms : std::nullopt;
    s.last_scan_indexed_item_count = read ? meta.last_scan_indexed_item_count : std::nullopt;
    s.last_scan_error = read ? meta.last_scan_error : std::nullopt;
    // Roots describe the documents of a kept index. When the index was made anew they are emptied,
    // even if the status file lists some.
    s.indexed_drive_roots = read && opened->kept_previous ? meta.indexed_drive_roots : std::vector<std::string>{};
    s.is_index_valid = opened->kept_previous && opened->document_count > 0;
    s.scan_phase = ScanPhase::kIdle;
    s.scan_reason.reset();
    s.scan_indexed_item_count = 0;
    s.current_scan_path.reset();
    // Copied inside the update, so the caller gets exactly what was set here.
    copy = s;
  });
  return copy;
}

}  // namespace nolvo::global_search
