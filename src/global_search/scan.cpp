/*
 * Builds search index documents from directory trees, either into a fresh staging index that
 * replaces the live one or straight into the live index. Both routes go through
 * index_directory_tree, which takes filtered entries from a WalkAhead, turns them into documents
 * and feeds a writer, while atomic counters and the status in GlobalSearchState carry progress. A
 * full scan runs build_and_swap first and then record_outcome, which publishes the new index or
 * restores usable handles after a failure. The path route deletes stale documents before it walks,
 * then commits, reloads its reader and publishes.
 */
#include "src/global_search/scan.hpp"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "obrinda/obrinda.hpp"
#include "platform/fs.hpp"
#include "src/global_search/internal/stale_documents.hpp"
#include "src/global_search/internal/walk_ahead.hpp"

namespace nolvo::global_search {
namespace {

// Used for two separate counts: entries seen by the filter and documents added but not yet
// published.
constexpr uint64_t kProgressEvery = 500;
constexpr size_t kMaxOpenDirs = 10;
// Documents per hand-over to the writer. Its channel holds 10,000 hand-overs, and a walk outruns
// the indexing thread, so this bounds the documents waiting in memory (80,000, about 8 MB).
constexpr size_t kWriterBatch = 8;

// The path as stored and matched: '/' separators (a POSIX path stays as given).
std::string normalized_entry_path(std::string_view path) {
  return index_path_text(platform::kNativePathPolicy, path);
}

// Whether normalized_entry_path would return the text unchanged.
bool is_own_normal_form(std::string_view path) {
  // On Posix a backslash is an ordinary file name character, so it does not make a path abnormal
  // there.
  return platform::kNativePathPolicy == platform::PathPolicy::Posix || path.find('\\') == std::string_view::npos;
}

// A failed metadata call counts as "not a directory". Links are followed, so a link to a folder
// passes.
bool is_directory(const std::string& path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  return meta && meta->is_dir();
}

// The root sits at depth 0 and gets no document, so a walk limited to depth 0 would index nothing.
uint64_t walk_depth(uint64_t scan_depth) { return std::max<uint64_t>(scan_depth, 1); }

IgnoreMatcher ignore_set(const std::vector<std::string>& ignored_paths) {
  return build_ignore_matcher_with_fixed(ignored_paths);
}

// Relaxed order is enough: the flag only asks the loops to stop and hands over no other data.
bool cancelled(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

}  // namespace

bool keep_walk_entry(const platform::TreeWalkItem& item, const TreeIndexing& run) {
  // A valid Posix path is its own normal form; only other paths need a copy.
  std::string copy;
  // The view points into either `item.path` or `copy`, so `copy` has to live as long as the view
  // is used.
  std::string_view normalized = item.path;
  if (!unicode::is_valid_utf8(item.path) || !is_own_normal_form(item.path)) {
    copy = normalized_entry_path(unicode::lossy_utf8(item.path));
    normalized = copy;
  }
  // fetch_add returns the count before this visit, so the first entry (0) publishes a path at
  // once. Counting comes before the ignore check, so progress also moves through refused entries.
  if (run.visits.fetch_add(1, std::memory_order_relaxed) % kProgressEvery == 0) {
    run.state.update_status([&](GlobalSearchStatus& s) { s.current_scan_path = std::string(normalized); });
  }
  if (matches_ignored_path(run.ignore, normalized)) return false;
  return !item.metadata.is_reparse_point();
}

std::expected<void, DriveScanError> index_directory_tree(const std::string& root, uint64_t scan_depth,
                                                         obrinda::indexer::IndexWriter& writer,
                                                         const GlobalSearchFields& fields, const TreeIndexing& run) {
  // Errors met during the walk are skipped item by item, so without this probe an unlistable root
  // would pass for an empty one that succeeded.
  if (auto listed = platform::probe_listing(root); !listed) {
    return std::unexpected(DriveScanError{normalized_entry_path(root), listed.error().to_string()});
  }
  platform::TreeWalkOptions options;
  // The clamp matters where size_t is narrower than 64 bits: a depth of 2^32 would otherwise be
  // cut to 0.
  options.max_depth = static_cast<size_t>(std::min<uint64_t>(walk_depth(scan_depth), SIZE_MAX));
  options.max_open_dirs = kMaxOpenDirs;
  options.created_time = false;  // documents hold the last-write time only

  // Documents go to the writer in small batches (one hand-over to its indexing thread each); the
  // count is published every 500 and at the end. A run that replaces documents adds one at a time,
  // so each add follows its delete.
  std::vector<obrinda::schema::document::CompactDocument> batch;
  batch.reserve(kWriterBatch);
  uint64_t unpublished = 0;
  // Hands the current batch over and publishes the count when due. Refused batches are not
  // counted. With full batches of 8, the count goes out after 63 hand-overs (504 documents), as 62
  // give only 496; `last` publishes whatever remains.
  auto flush = [&](bool last) {
    if (!batch.empty()) {
      const uint64_t size = batch.size();
      const bool added = writer.add_documents(std::move(batch)).has_value();
      batch.clear();
      batch.reserve(kWriterBatch);  // the moved-from vector holds nothing
      if (added) {
        run.items.fetch_add(size, std::memory_order_relaxed);
        unpublished += size;
      }
    }
    if (unpublished == 0 || (unpublished < kProgressEvery && !last)) return;
    unpublished = 0;
    // The total is shared by all walks of the run, so parallel roots publish their sum, not this
    // walk's share.
    const uint64_t now = run.items.load(std::memory_order_relaxed);
    if (run.publish_item_count) run.state.update_status([&](GlobalSearchStatus& s) { s.scan_indexed_item_count = now; });
  };
  WalkAhead ahead(root, options, [&](const platform::TreeWalkItem& item) { return keep_walk_entry(item, run); },
                  run.cancel);
  WalkAhead::Batch items;
  bool stopped = false;
  while (!stopped && ahead.next_batch(items)) {
    for (const platform::TreeWalkItem& item : items) {
      // Checked per item so that a cancel does not have to wait for the rest of a fetched batch.
      // Documents already built still go out in the final flush.
      if (cancelled(run.cancel)) {
        stopped = true;
        break;
      }
      // Depth 0 is the root itself: a root with three files and a folder holding one more file
      // gives 5 documents, not 6.
      if (item.error || item.depth == 0 || !unicode::is_valid_utf8(item.path)) continue;
      // The entry filter has already refused ignored paths (the same normalised text).
      std::string copy;
      std::string_view normalized = item.path;
      if (!is_own_normal_form(item.path)) {
        copy = normalized_entry_path(item.path);
        normalized = copy;
      }
      if (run.replace_existing) {
        const obrinda::schema::Field path_field{fields.path};
        // The delete matches the exact stored text, so it must use the same normalized path that
        // the new document gets.
        writer.delete_term_documents(obrinda::schema::Term::from_field_text(path_field, normalized));
        if (add_entry_document(writer, fields, item.path, normalized, item.metadata)) run.items.fetch_add(1);
        // Leaves `batch` and `unpublished` untouched, so the final flush has nothing to do in a
        // replacing run.
        continue;
      }
      auto doc = build_entry_document(fields, item.path, normalized, item.metadata);
      if (!doc) continue;
      batch.push_back(std::move(*doc));
      if (batch.size() == kWriterBatch) flush(false);
    }
  }
  // Hands over a partial batch: a tree of 5 documents never reaches 8 in the loop and is added
  // only here.
  flush(true);
  return {};
}

namespace {

// State carried from the build to record_outcome. The atomics may be changed by several root
// threads at once; the plain members are touched only by the thread that runs the scan. The
// references require state, job and timing to outlive it.
struct ScanRun {
  ScanRun(GlobalSearchState& s, const FullScanJob& j, const Timing& t) : state(s), job(j), timing(t) {}

  GlobalSearchState& state;
  const FullScanJob& job;
  const Timing& timing;
  std::atomic<uint64_t> items{0};
  std::atomic<uint64_t> visits{0};
  std::vector<std::string> indexed_roots;
  std::vector<DriveScanError> drive_errors;
  SearchIndexHandles live;  // opened after the swap
  uint64_t live_size = 0;
};

// Walks every usable root into `writer`; the error text when there is no usable root.
Result<void> walk_roots(ScanRun& run, obrinda::indexer::IndexWriter& writer, const GlobalSearchFields& fields,
                        const IgnoreMatcher& ignore) {
  GlobalSearchState& state = run.state;
  const GlobalSearchSettings& settings = run.job.settings;
  std::vector<std::string> roots;
  for (const std::string& root : settings.drive_roots) {
    // A root that is missing or is a file is dropped without an entry in `drive_errors`; only a
    // folder that cannot be listed gets one.
    if (is_directory(root)) roots.push_back(root);
  }
  if (roots.empty()) {
    state.update_status([](GlobalSearchStatus& s) {
      s.is_scan_in_progress = false;
      s.total_drives_count = 0;
      s.current_drive_root.reset();
    });
    return fail("No valid drives found to scan");
  }
  state.update_status([&](GlobalSearchStatus& s) { s.total_drives_count = static_cast<uint32_t>(roots.size()); });

  // The defaults apply to the rest: counts are published and nothing is replaced. A root given
  // twice therefore yields two documents per entry, all of them counted in `items`.
  TreeIndexing walk{state, ignore, run.visits, run.items, run.job.cancel_flag.get()};
  auto record = [&](const std::string& root, const std::expected<void, DriveScanError>& result) {
    if (result) {
      run.indexed_roots.push_back(normalized_entry_path(root));
    } else {
      run.drive_errors.push_back(result.error());
    }
  };
  if (settings.parallel_scan && roots.size() > 1) {
    // Sized up front so each thread writes its own slot without a lock; the vector must not grow
    // while they run.
    std::vector<std::expected<void, DriveScanError>> results(roots.size());
    std::vector<std::thread> threads;
    threads.reserve(roots.size());
    for (size_t i = 0; i < roots.size(); ++i) {
      // `i` is captured by value because the loop changes it while earlier threads are still
      // running.
      threads.emplace_back([&, i] {
        state.update_status([&](GlobalSearchStatus& s) { s.current_drive_root = normalized_entry_path(roots[i]); });
        results[i] = index_directory_tree(roots[i], settings.scan_depth, writer, fields, walk);
        const uint64_t items = run.items.load();
        state.update_status([&](GlobalSearchStatus& s) {
          // Threads finish in any order, so each adds one instead of storing a position as the
          // sequential loop does.
          ++s.scanned_drives_count;
          s.scan_indexed_item_count = items;
        });
      });
    }
    // Every thread uses locals of this function by reference, so all are joined before it returns.
    // Recording here keeps the result lists in root order and free of concurrent writes.
    for (size_t i = 0; i < roots.size(); ++i) {
      threads[i].join();
      record(roots[i], results[i]);
    }
    return {};
  }
  uint32_t walked = 0;
  for (const std::string& root : roots) {
    // Roots not reached after a cancel are recorded neither as indexed nor as failed. The caller
    // finds out about the cancel itself, since this function still returns success.
    if (cancelled(walk.cancel)) break;
    state.update_status([&](GlobalSearchStatus& s) { s.current_drive_root = normalized_entry_path(root); });
    auto result = index_directory_tree(root, settings.scan_depth, writer, fields, walk);
    ++walked;
    const uint64_t items = run.items.load();
    state.update_status([&](GlobalSearchStatus& s) {
      s.scanned_drives_count = walked;
      s.scan_indexed_item_count = items;
    });
    record(root, result);
  }
  return {};
}

// Steps up to the swap; the error text of the first failing step.
Result<void> build_and_swap(ScanRun& run) {
  GlobalSearchState& state = run.state;
  const FullScanJob& job = run.job;
  auto staging = create_staging_search_index(job.staging_dir, run.timing);
  if (!staging) return std::unexpected(staging.error());
  auto writer = create_search_index_writer(**staging);
  if (!writer) return std::unexpected(writer.error());
  const GlobalSearchFields fields = search_index_schema().fields;
  const IgnoreMatcher ignore = ignore_set(job.settings.ignored_paths);
  if (auto walked = walk_roots(run, **writer, fields, ignore); !walked) return walked;

  // Shared by the failing and the committing path. A cancelled scan skips it, so its drive errors
  // do not reach the status.
  auto record_errors = [&](GlobalSearchStatus& s) {
    s.drive_scan_errors = run.drive_errors;
    s.current_drive_root.reset();
  };
  // One failed root followed by a cancel also lands here: nothing indexed, one error, the second
  // root never walked. That is why the flag is read again below before the scan is called failed.
  const bool all_failed = run.indexed_roots.empty() && !run.drive_errors.empty();
  if (all_failed) {
    // Decided under the status mutex, so a cancel cannot slip in between.
    const bool was_cancelled = state.with_status([&](GlobalSearchStatus& s) {
      if (job.cancel_flag->load()) return true;
      record_errors(s);
      return false;
    });
    return fail(was_cancelled ? "Scan cancelled" : "All selected drives failed to scan");
  }
  // The last point at which a cancel stops the build; the steps below do not look at the flag.
  if (!enter_commit_phase(state)) return fail("Scan cancelled");
  state.update_status(record_errors);

  if (auto committed = (*writer)->commit(); !committed) {
    return fail(obrinda::core::format_index_error(committed.error()));
  }
  // Writer first, then index: both are let go before the staging folder is verified and moved into
  // place.
  writer->reset();
  staging->reset();
  if (auto verified = verify_staged_search_index(job.staging_dir, run.items.load()); !verified) {
    return std::unexpected(verified.error());
  }

  // Held until the function returns, so no other holder of this mutex sees the handles between the
  // old index and the new one.
  std::unique_lock handles_lock(state.handles_mutex());
  LiveHandles& handles = state.handles();
  // Drops the state's own handles on the live index before its folder is replaced. If a later step
  // fails they stay empty, and record_outcome opens them again.
  handles = LiveHandles{};
  if (auto swapped = activate_staged_search_index(job.staging_dir, job.live_dir, run.timing); !swapped) return swapped;
  auto opened = open_or_create_search_index(job.live_dir, run.timing);
  if (!opened) return std::unexpected(opened.error());
  run.live = std::move(*opened);
  run.live_size = measure_dir_size_bytes(job.live_dir);
  return {};
}

// Runs after success, failure and cancel alike. It takes the handles mutex before updating the
// status, and keeps it until the index is published or the fallback status is written.
void record_outcome(ScanRun& run, const Result<void>& built) {
  GlobalSearchState& state = run.state;
  const FullScanJob& job = run.job;
  const bool is_cancelled = job.cancel_flag->load();
  const uint64_t finished = unix_time_ms();
  std::unique_lock handles_lock(state.handles_mutex());
  state.update_status([&](GlobalSearchStatus& s) {
    // Read before the running marks are cleared. A failed or cancelled scan reports the count last
    // published.
    const uint64_t last_count = built ? run.items.load() : s.scan_indexed_item_count;
    clear_running_scan_marks(s);
    // A cancel takes precedence over both other outcomes, and then no error text is stored either.
    s.last_scan_outcome = is_cancelled ? ScanOutcome::kCanceled : built ? ScanOutcome::kCompleted : ScanOutcome::kFailed;
    s.last_scan_reason = job.settings.scan_reason;
    s.last_scan_started_time = job.started_ms;
    s.last_scan_finished_time = finished;
    // A clock set back during the scan gives 0: the unsigned difference of 4,990 and 5,000 would
    // wrap to a huge number.
    s.last_scan_duration_ms = finished > job.started_ms ? finished - job.started_ms : 0;
    s.last_scan_error = (!is_cancelled && !built) ? std::optional<std::string>(built.error().message) : std::nullopt;
    s.last_scan_indexed_item_count = last_count;
  });
  if (built) {
    PublishedSearchIndex published{run.indexed_roots, run.live.index, run.live.reader, run.live.fields,
                                   run.items.load(), run.live_size};
    publish_search_index(state, job.app_data_dir, std::move(published), !is_cancelled);
    return;
  }
  LiveHandles& handles = state.handles();
  // A failure before the swap leaves an existing reader in place; one after the handles were
  // dropped needs the live folder reopened. If that fails too, the count below is 0 and the index
  // is marked invalid.
  if (!handles.reader) {
    if (auto opened = open_or_create_search_index(job.live_dir, run.timing)) {
      handles.index = opened->index;
      handles.reader = opened->reader;
      handles.fields = opened->fields;
    }
  }
  const uint64_t count = handles.reader ? count_live_documents(*handles.reader) : 0;
  const uint64_t size = measure_dir_size_bytes(job.live_dir);
  GlobalSearchMeta meta;
  state.update_status([&](GlobalSearchStatus& s) {
    s.indexed_item_count = count;
    s.index_size_bytes = size;
    s.is_index_valid = count > 0;
    // Copied in the same update, so the status file written afterwards matches these values.
    meta = meta_from_status(s);
  });
  (void)write_search_status_file(job.app_data_dir, meta);
}

}  // namespace

void run_global_search_full_scan(GlobalSearchState& state, const FullScanJob& job, const Timing& timing) {
  ScanRun run{state, job, timing};
  Result<void> built = build_and_swap(run);
  // By now build_and_swap has returned and its writer and staging index are destroyed, so they no
  // longer hold the folder that is moved away.
  if (!built && platform::fs().metadata(job.staging_dir, platform::Follow::kNo)) {
    (void)move_index_dir_to_trash(job.staging_dir, timing);
  }
  record_outcome(run, built);
}

namespace {

// A given path without trailing '/' (the root keeps its own).
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b//" becomes "/a/b", while "/" and an empty path come back as given.
  return path;
}

}  // namespace

Result<uint64_t> index_paths_into_live_index(GlobalSearchState& state, const std::string& app_data_dir,
                                             const IndexPathsSettings& settings, const Timing& timing) {
  const std::string live_dir = global_search_dir(app_data_dir) + "/index";
  auto opened = open_or_create_search_index(live_dir, timing);
  if (!opened) return std::unexpected(opened.error());
  // A second run fails here while another one holds the index's writer lock.
  auto writer = create_search_index_writer(*opened->index);
  if (!writer) return std::unexpected(writer.error());
  const IgnoreMatcher ignore = ignore_set(settings.ignored_paths);
  const GlobalSearchFields& fields = opened->fields;
  std::atomic<uint64_t> visits{0};
  std::atomic<uint64_t> items{0};
  // No cancel flag, no published item count, and replacing turned on, since the live index may
  // already hold these entries.
  TreeIndexing walk{state, ignore, visits, items, nullptr, false, true};
  // What the index held before this run decides which documents are stale.
  const obrinda::reader::SharedSearcher before = opened->reader->searcher();
  const IndexedPath indexed{*before, **writer, fields};
  const obrinda::schema::Field path_field{fields.path};
  // Decides whether to commit. An error return inside the loop skips the commit altogether.
  bool changed = false;
  for (const std::string& given : settings.paths) {
    const std::string path(without_trailing_slashes(given));
    if (path.empty()) continue;  // names nothing; as a prefix it would reach every document
    const std::string normalized = normalized_entry_path(path);
    auto meta = platform::fs().metadata(path, platform::Follow::kYes);
    if (!meta) {
      // Gone (deleted, trashed, renamed away): its documents and those below it go too. Any other
      // failure (access denied) tells nothing about the entry, and its documents stay.
      if (!platform::is_not_found(meta.error())) continue;
      auto removed = delete_documents_at_and_below(indexed, normalized);
      if (!removed) return forward_error(removed);
      changed = changed || *removed;
      continue;
    }
    // The file's own document is neither rewritten nor counted; a path given as a file adds 0.
    if (!meta->is_dir()) {
      // A file where a folder was: nothing can be below it.
      auto removed = delete_documents_at_and_below(indexed, path_below_prefix(normalized));
      if (!removed) return forward_error(removed);
      changed = changed || *removed;
      continue;
    }
    // Comes before any delete, so an ignored folder given directly keeps the documents it has.
    if (matches_ignored_path(ignore, normalized)) continue;
    auto below = delete_vanished_documents_below(indexed, normalized, ignore);
    if (!below) return forward_error(below);
    // Set even if nothing was deleted, because the walk below may add documents.
    changed = true;
    // The walk skips its root, so the folder's own document has to be renewed here. Indexing "sub"
    // with one file in it answers 2 if "sub" had a document and 1 if not.
    if (below->own_document) {
      // The folder's own document is written anew, as found now.
      (*writer)->delete_term_documents(obrinda::schema::Term::from_field_text(path_field, normalized));
      if (add_entry_document(**writer, fields, path, normalized)) items.fetch_add(1);
    }
    // Each entry found replaces its earlier document. A folder that cannot be listed adds
    // nothing; that is no error here.
    (void)index_directory_tree(path, settings.scan_depth, **writer, fields, walk);
  }
  const uint64_t added = items.load();
  // `added` is 0 here, as only folders add documents and each of those sets `changed`.
  if (!changed) return added;
  if (auto committed = (*writer)->commit(); !committed) return fail(obrinda::core::format_index_error(committed.error()));
  writer->reset();
  // The reader must reload after the commit, or the count below would still describe the index as
  // it was before.
  if (auto reloaded = opened->reader->reload(); !reloaded) return fail(obrinda::core::format_index_error(reloaded.error()));
  // Counts the whole index, not this run's share: 3 documents may be added while 5 are live.
  const uint64_t count = count_live_documents(*opened->reader);
  const uint64_t size = measure_dir_size_bytes(live_dir);
  // Taken only now, so counting and measuring do not block other users of the handles.
  std::unique_lock handles_lock(state.handles_mutex());
  publish_search_index(state, app_data_dir,
                       PublishedSearchIndex{std::nullopt, opened->index, opened->reader, fields, count, size}, true);
  return added;
}

}  // namespace nolvo::global_search
