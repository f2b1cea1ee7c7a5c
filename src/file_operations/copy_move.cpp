/*
 * Copies or moves a list of sources into one folder and sums up the outcome in a single result.
 * Both entry points share one loop, which checks the destination, installs the cancel flag for the
 * thread and calls the per-source function in list order. That function settles clashes by a
 * per-path map or by one general choice, then transfers a file or walks a folder, adding to
 * counters shared by the whole call. A failing source does not stop the loop, but cancellation
 * does.
 */
#include "src/file_operations/copy_move.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/containment.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/removal.hpp"
#include "src/file_operations/internal/resolution_transfer.hpp"

namespace nolvo::file_operations {

namespace {

using platform::Follow;

// Counters of one call.
struct Walk {
  uint32_t copied = 0;
  uint32_t failed = 0;
  uint32_t skipped = 0;
  std::optional<std::string> last_error;
  bool cancelled = false;
  std::vector<MovedPath> moved;

  // Only the latest text is kept, while the count covers all failures.
  void failure(std::string text) {
    ++failed;
    last_error = std::move(text);
  }
  // A walk or copy that ended with `e`: cancellation, or one failure beside `tallied` ones.
  void ended(const Error& e, uint32_t tallied = 0) {
    // Entries tallied before a cancellation are left out of the count. For any other error they
    // are added to the one that ended the walk: 2 tallied entries give 3 failures.
    if (e.is(ErrorKind::kCancelled)) {
      cancelled = true;
    } else {
      failed += tallied;
      failure(e.message);
    }
  }
  // Takes in the entries that failed inside a folder that was transferred.
  void absorb(FailureTally& tally) {
    failed += tally.failed;
    // An empty tally must not wipe out the error of an earlier source.
    if (tally.last_error) last_error = std::move(tally.last_error);
  }
};

// Empties this thread's cancel slot however the transfer ends.
struct CancelSlot {
  // The flag is installed for the thread because calls such as copy_top_level_file receive none as
  // an argument.
  explicit CancelSlot(const CancelFlag& flag) { install_cancel_flag(flag); }
  ~CancelSlot() { clear_cancel_flag(); }
  CancelSlot(const CancelSlot&) = delete;
  CancelSlot& operator=(const CancelSlot&) = delete;
};

// What one source of the list is, worked out before it is transferred.
struct Source {
  // A view into the caller's list, which has to outlive this struct; the label is an owned string.
  std::string_view path;
  uint32_t index = 0;
  uint32_t count = 1;
  std::string label;
};

// An empty optional means the transfer may go on. Links are followed, so a link to a folder is
// accepted as a destination.
std::optional<FileOperationResult> check_destination(std::string_view destination) {
  auto meta = platform::fs().metadata(destination, Follow::kYes);
  if (!meta) return FileOperationResult::refused(fmt::format("Destination path does not exist: {}", destination));
  if (!meta->is_dir()) {
    return FileOperationResult::refused(fmt::format("Destination is not a directory: {}", destination));
  }
  return std::nullopt;
}

std::string label_of(std::string_view source) {
  auto name = file_name(source);
  // A root has no final name and is shown by its whole path.
  return unicode::lossy_utf8(name ? *name : source);
}

// A dangling link counts as existing, so it is handled as a clash and its name is not taken for
// free.
bool exists(std::string_view path) { return platform::fs().metadata(path, Follow::kNo).has_value(); }

// True when the source's parent folder is written exactly as the destination.
bool is_in_destination_folder(std::string_view source, std::string_view destination) {
  auto parent = parent_path(source);
  return parent && path_key(*parent) == path_key(destination);
}

std::string free_path(std::string_view destination, std::string_view name) {
  return next_available_path(join_name(destination, name), 1, name, std::nullopt, false, 0);
}

// Clears the way for replacing `target` by `source`; false when the source failed.
bool clear_for_replace(Walk& walk, std::string_view source, std::string_view target) {
  // This test has to come before the removal. Moving dst/a/a into dst has the target dst/a, and
  // deleting that would delete the source along with it.
  if (path_contains(source, target)) {
    walk.failure(replace_refused_text(target));
    return false;
  }
  auto removed = remove_path_permanently(target);
  if (!removed) {
    walk.failure(removed.error().message);
    return false;
  }
  return true;
}

void opening_report(const TransferProgress& progress, const Source& s) {
  // Starts at the source's share of the whole: index 1 of 3 reports 33.
  if (progress) progress(std::min<uint32_t>(s.index * 100 / s.count, 99), s.label, std::nullopt, std::nullopt);
}

void finished_report(const TransferProgress& progress, const Source& s) {
  report_item_finished(progress, s.index, s.count, s.label);
}

// The counting pass of a folder source; the error text when it stops.
Result<uint64_t> count_folder(const Source& s, const CancelFlag& cancel, const TransferProgress& progress) {
  // Calls `progress` without testing it, so it may be reached only after transfer_source has found
  // one.
  progress(0, fmt::format("{} \u00b7 Preparing", s.label), 0, std::nullopt);
  uint64_t counted = 0;
  uint64_t last_reported = 0;
  return count_transfer_items(s.path, cancel, progress, s.label, counted, last_reported);
}

// The folder walk of one source. A cancelled file copy is tallied and noticed at the next entry;
// when it was the last entry there is none, so the walk ends cancelled here.
Result<void> walk_folder(const Source& s, std::string_view target, const CancelFlag& cancel,
                         const TransferProgress& progress, SourceSlice& slice, FailureTally& tally,
                         TransferKind kind) {
  auto done = transfer_item_recursive(s.path, target, cancel, progress, slice, "", tally, kind);
  if (done && tally.last_error && tally.last_kind == ErrorKind::kCancelled) {
    return std::unexpected(operation_cancelled());
  }
  return done;
}

// Copies (or moves) one source to `target` with or without progress: a folder by the reporting
// walk, anything else by `copy_other`. Entries that failed inside a folder land in `tally`.
template <class CopyOther>
Result<void> transfer_source(const Source& s, std::string_view target, bool folder, const CancelFlag& cancel,
                             const TransferProgress& progress, FailureTally& tally, TransferKind kind,
                             CopyOther copy_other) {
  // Without a callback no counting pass is made, since the total serves the reports. The slice
  // then holds placeholder numbers, and the folder is walked once instead of twice.
  if (!progress) {
    if (!folder) return copy_other();
    SourceSlice slice{0, 1, 0, 1, s.label, 0};
    return walk_folder(s, target, cancel, progress, slice, tally, kind);
  }
  uint64_t total = 1;
  if (folder) {
    auto counted = count_folder(s, cancel, progress);
    // Nothing has been written at this point, so a failed or cancelled count leaves the target
    // untouched.
    if (!counted) return forward_error(counted);
    total = *counted;
  }
  SourceSlice slice{s.index, s.count, 0, total, s.label, 0};
  report_transfer_progress(progress, s.index, s.count, 0, total, s.label, "", slice.last_percent, true);
  if (folder) {
    auto done = walk_folder(s, target, cancel, progress, slice, tally, kind);
    if (!done) return done;
  } else {
    auto done = copy_other();
    if (!done) return done;
    // `copy_other` knows nothing of the slice, so the single item is marked as done here.
    slice.processed = 1;
    report_transfer_progress(progress, s.index, s.count, 1, total, s.label, s.label, slice.last_percent, true);
  }
  // Reached also when entries inside the folder failed, because those are kept in `tally` and do
  // not end the walk. The slice therefore closes at its full total.
  report_transfer_progress(progress, s.index, s.count, total, total, s.label, "", slice.last_percent, true);
  return {};
}

// A cancelled call carries no error text but keeps its counts and moved paths, so the caller can
// tell what was already done. Otherwise a single failed item makes the call unsuccessful, even if
// others were copied.
FileOperationResult closing(Walk& walk) {
  FileOperationResult r;
  if (walk.cancelled) {
    r.success = false;
    r.cancelled = true;
  } else {
    r.error = summarize_failed_items(walk.failed, walk.last_error);
    r.success = walk.failed == 0;
  }
  r.copied_count = walk.copied;
  r.failed_count = walk.failed;
  r.skipped_count = walk.skipped;
  r.moved_paths = std::move(walk.moved);
  return r;
}

// Settles one source and adds its outcome to `walk`. A given map takes over completely, and the
// general choice is then ignored. Otherwise the target is settled first, by skipping, replacing or
// finding a free name, and the transfer follows.
void copy_one(Walk& walk, const Source& s, std::string_view destination, std::optional<ConflictChoice> choice,
              const std::optional<PathResolutionMap>& map, const CancelFlag& cancel,
              const TransferProgress& progress) {
  // Needed only with a map, because that route hands no callback on and would report nothing until
  // its end. The other route reports from within transfer_source.
  if (map && progress) opening_report(progress, s);
  if (!exists(s.path)) {
    walk.failure(fmt::format("Source path does not exist: {}", s.path));
    return finished_report(progress, s);
  }
  auto name = file_name(s.path);
  if (!name) {
    walk.failure(fmt::format("Invalid source path: {}", s.path));
    return finished_report(progress, s);
  }

  if (map) {
    uint32_t item_skipped = 0;
    auto done = copy_item_with_resolutions(s.path, join_name(destination, *name), *map, item_skipped);
    if (done) {
      ++walk.copied;
      walk.skipped += item_skipped;
    } else {
      walk.ended(done.error());
    }
    return finished_report(progress, s);
  }

  const bool in_destination = is_in_destination_folder(s.path, destination);
  std::string target = join_name(destination, *name);
  // A source already in the destination folder would find itself at the target. That is no clash
  // but a request for a duplicate, which gets a free name below even when the choice is to skip.
  const bool clash = !in_destination && exists(target);
  if (clash && choice.value_or(ConflictChoice::kKeepBoth) == ConflictChoice::kSkip) {
    ++walk.skipped;
    return finished_report(progress, s);
  }

  // Refused before a clashing item is replaced: the copy could never be made.
  if (copy_lands_inside_source(s.path, target)) {
    walk.failure(copy_into_itself_text(s.path));
    return finished_report(progress, s);
  }

  if (in_destination) {
    target = free_path(destination, *name);
  } else if (clash) {
    // Having no choice means keeping both when copying, so nothing is overwritten without being
    // asked for.
    if (choice.value_or(ConflictChoice::kKeepBoth) == ConflictChoice::kReplace) {
      if (!clear_for_replace(walk, s.path, target)) return finished_report(progress, s);
    } else {
      target = free_path(destination, *name);
    }
  }

  // Links are followed, so a link to a folder is copied by the folder walk. The move below looks
  // at the link itself instead.
  auto followed = platform::fs().metadata(s.path, Follow::kYes);
  bool folder = followed && followed->is_dir();
  FailureTally tally;
  auto done = transfer_source(s, target, folder, cancel, progress, tally, TransferKind::kCopy,
                              [&] { return copy_top_level_file(s.path, target); });
  if (done) {
    // The source counts as one copy even when entries inside it failed: a folder with 2 failed
    // files adds 1 to `copied` and 2 to `failed`. No finishing report is sent, as transfer_source
    // has already sent the last one.
    ++walk.copied;
    walk.absorb(tally);
    return;
  }
  walk.ended(done.error(), tally.failed);
  finished_report(progress, s);
}

// Moves one source, by rename if possible and by copying and deleting if not. Besides the counters
// it records old and new paths, and a path is listed as moved only once the source is really gone
// or renamed.
void move_one(Walk& walk, const Source& s, std::string_view destination, std::optional<ConflictChoice> choice,
              const std::optional<PathResolutionMap>& map, const CancelFlag& cancel,
              const TransferProgress& progress) {
  if (map && progress) opening_report(progress, s);
  if (!exists(s.path)) {
    walk.failure(fmt::format("Source path does not exist: {}", s.path));
    return finished_report(progress, s);
  }
  // Moving an item to where it already is does nothing and counts as neither copied, skipped nor
  // failed.
  if (is_in_destination_folder(s.path, destination)) return finished_report(progress, s);
  auto name = file_name(s.path);
  if (!name) {
    walk.failure(fmt::format("Invalid source path: {}", s.path));
    return finished_report(progress, s);
  }
  std::string target = join_name(destination, *name);

  if (map) {
    uint32_t item_skipped = 0;
    std::vector<MovedPath> item_moved;
    auto done = move_item_with_resolutions(s.path, target, *map, item_skipped, item_moved);
    MovedPath top = make_moved_path(s.path, target);
    bool top_listed = std::any_of(item_moved.begin(), item_moved.end(),
                                  [&](const MovedPath& m) { return m.from == top.from; });
    // Taken over before the outcome is looked at, since entries moved before a later failure or
    // cancellation have still changed place.
    for (MovedPath& m : item_moved) walk.moved.push_back(std::move(m));
    if (done) {
      ++walk.copied;
      walk.skipped += item_skipped;
      // A folder stays behind when entries in it were skipped, and must then not be listed as
      // moved. The earlier check keeps it from being listed twice.
      if (!top_listed && !exists(s.path)) walk.moved.push_back(std::move(top));
    } else {
      walk.ended(done.error());
    }
    return finished_report(progress, s);
  }

  if (exists(target)) {
    // Having no choice means skipping here, unlike in a copy, so an unanswered clash leaves both
    // items where they are.
    switch (choice.value_or(ConflictChoice::kSkip)) {
      case ConflictChoice::kSkip:
        ++walk.skipped;
        return finished_report(progress, s);
      case ConflictChoice::kReplace:
        // The rename below fails for a folder moved into itself; keep what stands in the way.
        if (moves_into_itself(s.path, target)) break;
        if (!clear_for_replace(walk, s.path, target)) return finished_report(progress, s);
        break;
      case ConflictChoice::kKeepBoth:
        target = free_path(destination, *name);
        break;
    }
  }

  // `target` is final by now: it is free, has been cleared, or is left for this call to fail on.
  auto renamed = rename_replacing(s.path, target);
  if (renamed) {
    walk.moved.push_back(make_moved_path(s.path, target));
    ++walk.copied;
    return finished_report(progress, s);
  }
  // Only errors that a copy can get round lead on to the slow way; any other ends this source with
  // the system's own text.
  if (!needs_copy_fallback(renamed.error(), s.path, target)) {
    walk.failure(system_error_text(renamed.error()));
    return finished_report(progress, s);
  }

  // Copy, removing from the source what was copied.
  auto meta = platform::fs().metadata(s.path, Follow::kNo);
  // Links are not followed, so a link to a folder goes to move_by_copy and the folder it reaches
  // is not walked.
  bool folder = meta && meta->is_dir();
  FailureTally tally;
  auto done = transfer_source(s, target, folder, cancel, progress, tally, TransferKind::kMove,
                              [&] { return move_by_copy(s.path, target); });
  if (done && tally.failed == 0) {
    // The copy can succeed while the source remains. That is counted as a failure and the path is
    // not listed as moved, because the item now exists twice.
    if (exists(s.path)) {
      walk.failure(kept_in_source_text(s.path));
    } else {
      walk.moved.push_back(make_moved_path(s.path, target));
      ++walk.copied;
    }
  } else if (done) {
    // Unlike in a copy, a folder with failed entries is not counted as copied. Its failures are
    // added, and it is not listed as moved, as part of it may still be at the source.
    walk.absorb(tally);
  } else {
    walk.ended(done.error(), tally.failed);
  }
  // A copy that ran to its end already reported the slice's end.
  if (!(done && progress)) finished_report(progress, s);
}

using OneSource = void (*)(Walk&, const Source&, std::string_view, std::optional<ConflictChoice>,
                           const std::optional<PathResolutionMap>&, const CancelFlag&, const TransferProgress&);

FileOperationResult transfer_all(OneSource one, std::span<const std::string> sources, std::string_view destination,
                                 std::optional<ConflictChoice> choice,
                                 const std::optional<std::vector<PathResolution>>& per_path,
                                 const CancelFlag& cancel, const TransferProgress& progress) {
  std::optional<PathResolutionMap> map;
  // A list that is present but empty still gives a map, so it selects the per-path route in place
  // of the general choice.
  if (per_path) map = build_path_resolution_map(*per_path);
  // Checked once before any source is touched, so a refused call has no partial effects.
  if (auto refused = check_destination(destination)) return std::move(*refused);

  CancelSlot slot(cancel);
  Walk walk;
  uint32_t count = std::max<uint32_t>(static_cast<uint32_t>(sources.size()), 1);
  for (size_t i = 0; i < sources.size(); ++i) {
    // Looked at before each source. Those not yet started appear in no counter, so the counts can
    // add up to less than the length of the list.
    if (is_cancelled(cancel)) {
      walk.cancelled = true;
      break;
    }
    Source s{sources[i], static_cast<uint32_t>(i), count, label_of(sources[i])};
    one(walk, s, destination, choice, map, cancel, progress);
  }
  return closing(walk);
}

}  // namespace

// Keeps a missing choice apart from a given one, which lets copying and moving each apply their
// own default.
std::optional<ConflictChoice> general_conflict_choice(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return conflict_choice(*text);
}

FileOperationResult copy_items(std::span<const std::string> sources, std::string_view destination,
                               std::optional<ConflictChoice> choice,
                               const std::optional<std::vector<PathResolution>>& per_path,
                               const CancelFlag& cancel, const TransferProgress& progress) {
  return transfer_all(copy_one, sources, destination, choice, per_path, cancel, progress);
}

FileOperationResult move_items(std::span<const std::string> sources, std::string_view destination,
                               std::optional<ConflictChoice> choice,
                               const std::optional<std::vector<PathResolution>>& per_path,
                               const CancelFlag& cancel, const TransferProgress& progress) {
  return transfer_all(move_one, sources, destination, choice, per_path, cancel, progress);
}

}  // namespace nolvo::file_operations
