/*
 * Counts, copies and moves folder trees entry by entry and turns the work done into progress
 * reports. Counting and walking use the same unit, one per file, link or empty folder, so a count
 * can serve as the total behind the percentage. A copy hands plain files to a CopyPipeline, whose
 * completions update the shared SourceSlice and FailureTally; a move goes one entry at a time and
 * removes each source entry after its copy. A failed entry is tallied and the walk goes on, while
 * cancellation or a folder that cannot be created, listed or removed ends it with an error.
 * Callers therefore need both the result and the tally.
 */
#include "src/file_operations/internal/transfer_progress.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "src/file_operations/internal/copy_pipeline.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::file_operations {

namespace {

using platform::Follow;
using platform::ItemKind;

using Listing = std::vector<std::pair<std::string, ItemKind>>;

std::string slashes(std::string_view text) { return relative_path_text(text); }

std::string progress_error_at(std::string_view path, const platform::SysError& e) {
  return fmt::format("{}: {}", path, system_error_text(e));
}

ItemKind kind_of(const platform::FileMetadata& meta) {
  // The link test comes first because a link can carry the directory attribute too; taken as a
  // folder, it would be walked instead of recreated.
  if (meta.is_link()) return ItemKind::kLink;
  return meta.is_dir() ? ItemKind::kFolder : ItemKind::kFile;
}

// The names of the folder `path` with their kinds where the listing tells them.
platform::SysResult<void> list_items(std::string_view path, Listing& items) {
  return platform::fs().list_dir_kinds(path,
                                       [&](std::string_view name, ItemKind kind) { items.emplace_back(name, kind); });
}

void count_one(const TransferProgress& progress, std::string_view label, uint64_t& counted,
               uint64_t& last_reported) {
  ++counted;
  report_counting_progress(progress, label, counted, last_reported);
}

// Advances the slice by one unit. Failed entries do not come through here, so processed can end
// below total.
void finished(const TransferProgress& progress, SourceSlice& slice, std::string_view relative_label) {
  ++slice.processed;
  report_transfer_progress(progress, slice.index, slice.count, slice.processed, slice.total, slice.label,
                           relative_label, slice.last_percent, false);
}

// Counts every failure but keeps only the latest text and kind, so the order of the calls decides
// which error is left.
void tally_failure(FailureTally& tally, std::string text, ErrorKind kind = ErrorKind::kOther) {
  ++tally.failed;
  tally.last_error = std::move(text);
  tally.last_kind = kind;
}

// Keeps the error's own kind, so a cancelled copy stays recognisable as kCancelled in the tally.
void tally_failure(FailureTally& tally, Error error) { tally_failure(tally, std::move(error.message), error.kind); }

// The metadata of `entry` before it is moved; none for a copy or when it cannot be read (then
// tallied, and the entry is passed over).
bool look_before_move(std::string_view entry, TransferKind kind, std::optional<platform::FileMetadata>& before,
                      FailureTally& tally) {
  if (kind == TransferKind::kCopy) return true;
  auto meta = platform::fs().metadata(entry, Follow::kNo);
  if (!meta) {
    tally_failure(tally, progress_error_at(entry, meta.error()));
    return false;
  }
  before = *meta;
  return true;
}

// The end of one copied file or link: removed from the source in a move, then reported.
void entry_done(std::string_view entry, std::string_view child, const std::optional<platform::FileMetadata>& before,
                const TransferProgress& progress, SourceSlice& slice, std::string_view child_label,
                FailureTally& tally) {
  if (before) {
    auto removed = remove_moved_entry(entry, child, *before);
    // The copy exists but the source could not be removed or had changed: this counts as a
    // failure, and processed does not advance.
    if (!removed) return tally_failure(tally, removed.error());
  }
  finished(progress, slice, child_label);
}

// Finishes the pipelined copies before the walk reports anything itself.
void settle(CopyPipeline* pipe) {
  if (pipe) pipe->drain();
}

// Plain file copies go to `pipe` when there is one (a copy, never a move): they are reported and
// tallied as they finish, in walk order.
Result<void> walk(std::string_view source, std::string_view target, const CancelFlag& cancel,
                  const TransferProgress& progress, SourceSlice& slice, std::string_view relative_label,
                  FailureTally& tally, TransferKind transfer, CopyPipeline* pipe) {
  platform::FileSystem& fs = platform::fs();
  // The walk looks at `cancel` on entering a folder and before each entry. A running
  // copy_file_with_retry watches the thread's own cancel slot instead.
  if (is_cancelled(cancel)) return std::unexpected(operation_cancelled());
  if (!fs.metadata(target, Follow::kYes)) {
    auto made = platform::create_dir_all(fs, target);
    if (!made) return fail(progress_error_at(target, made.error()));
  }
  Listing items;
  // The listing is complete before the first entry is touched, so the removals of a move cannot
  // disturb it.
  auto listed = list_items(source, items);
  if (!listed) return fail(progress_error_at(source, listed.error()));
  if (items.empty()) {
    settle(pipe);
    // An empty folder is one unit, as in count_entry. The report is forced, so it appears even
    // when the percentage has not moved; an empty top folder is shown as ".".
    ++slice.processed;
    std::string rel = relative_label.empty() ? std::string(".") : slashes(relative_label);
    report_transfer_progress(progress, slice.index, slice.count, slice.processed, slice.total, slice.label, rel,
                             slice.last_percent, true);
    return transfer == TransferKind::kMove ? remove_moved_folder(source) : Result<void>{};
  }
  for (const auto& [name, listed_kind] : items) {
    if (is_cancelled(cancel)) return std::unexpected(operation_cancelled());
    std::string entry = join_name(source, name);
    ItemKind kind = listed_kind;
    if (kind == ItemKind::kUnknown) {
      auto meta = fs.metadata(entry, Follow::kNo);
      if (!meta) {
        // Copies started earlier may still be pending. Draining them first keeps the tally's last
        // error in walk order.
        settle(pipe);
        tally_failure(tally, progress_error_at(entry, meta.error()));
        continue;
      }
      kind = kind_of(*meta);
    }
    std::string child = join_name(target, name);
    std::string child_label = join_relative_label(relative_label, name);
    std::optional<platform::FileMetadata> before;
    // Folders get no snapshot: their entries are checked one by one, and remove_moved_folder takes
    // a folder only when it is empty.
    if (kind != ItemKind::kFolder && !look_before_move(entry, transfer, before, tally)) continue;
    if (kind == ItemKind::kLink) {
      settle(pipe);
      auto linked = recreate_link(entry, child);
      if (linked) {
        entry_done(entry, child, before, progress, slice, child_label, tally);
        continue;
      }
      // Only a refusal for lack of rights leads to copying what the link points to; other errors
      // are tallied for this link.
      uint32_t code = linked.error().code;
      if (code != platform::win32::kAccessDenied && code != platform::win32::kPrivilegeNotHeld) {
        tally_failure(tally, progress_error_at(child, linked.error()));
        continue;
      }
      auto followed = fs.metadata(entry, Follow::kYes);
      if (followed && followed->is_dir()) {
        // What the link points to is copied, never moved; a move takes the link itself.
        uint32_t failed = tally.failed;
        auto done = walk(entry, child, cancel, progress, slice, child_label, tally, TransferKind::kCopy, pipe);
        settle(pipe);
        if (!done) return done;
        // The link goes only when nothing below it failed, hence the comparison with the count
        // taken before the walk. finished is not called here because the inner walk has already
        // reported the entries it copied.
        if (before && tally.failed == failed) {
          auto removed = remove_moved_entry(entry, child, *before);
          if (!removed) tally_failure(tally, removed.error());
        }
        continue;
      }
      // A link that cannot be made again is copied as the file it points to.
    } else if (kind == ItemKind::kFolder) {
      // An error returned from a subfolder ends the whole walk; failures of single entries inside
      // it are only tallied.
      auto done = walk(entry, child, cancel, progress, slice, child_label, tally, transfer, pipe);
      if (!done) return done;
      continue;
    }
    if (pipe && !before) {
      // The callback owns its path and label, which end with this loop pass, but refers to
      // progress, slice and tally. Those must outlive the copy, which the drain in
      // transfer_item_recursive ensures.
      pipe->start(std::move(entry), child,
                  [&progress, &slice, &tally, child, label = std::move(child_label)](
                      const platform::SysResult<uint64_t>& copied) {
                    if (copied) return finished(progress, slice, label);
                    tally_failure(tally, copy_error(child, copied.error()));
                  });
      continue;
    }
    auto copied = copy_file_with_retry(entry, child);
    if (copied) {
      entry_done(entry, child, before, progress, slice, child_label, tally);
    } else {
      // A cancelled copy is tallied too; the walk itself stops at the next check of `cancel`.
      tally_failure(tally, copy_error(child, copied.error()));
    }
  }
  if (pipe) pipe->end_group();
  // Entries that failed or appeared meanwhile keep the folder in place, and remove_moved_folder
  // does not treat that as an error.
  return transfer == TransferKind::kMove ? remove_moved_folder(source) : Result<void>{};
}

// Counts the item `path` of kind `kind` (Unknown: read from its metadata).
Result<uint64_t> count_entry(std::string_view path, ItemKind kind, const CancelFlag& cancel,
                             const TransferProgress& progress, std::string_view label, uint64_t& counted,
                             uint64_t& last_reported) {
  if (is_cancelled(cancel)) return std::unexpected(operation_cancelled());
  if (kind == ItemKind::kUnknown) {
    auto meta = platform::fs().metadata(path, Follow::kNo);
    if (!meta) return fail(progress_error_at(path, meta.error()));
    kind = kind_of(*meta);
  }
  // A link counts as one and is not followed. If the walk later has to copy the folder behind it,
  // processed can pass total.
  if (kind != ItemKind::kFolder) {
    count_one(progress, label, counted, last_reported);
    return 1;
  }
  Listing items;
  auto listed = list_items(path, items);
  if (!listed) return fail(progress_error_at(path, listed.error()));
  if (items.empty()) {
    count_one(progress, label, counted, last_reported);
    return 1;
  }
  // A folder with contents adds nothing for itself. The sum covers this path alone, while
  // `counted` runs on through the whole recursion and drives the reports.
  uint64_t sum = 0;
  for (const auto& [name, item_kind] : items) {
    auto n = count_entry(join_name(path, name), item_kind, cancel, progress, label, counted, last_reported);
    if (!n) return n;
    sum += *n;
  }
  return sum;
}

}  // namespace

std::string join_relative_label(std::string_view parent, std::string_view name) {
  if (parent.empty()) return slashes(name);
  return fmt::format("{}/{}", slashes(parent), slashes(name));
}

// Each source owns an equal share of 0 to 100, and progress inside it is rounded up. For index 1
// of 3 with 5 of 10 done, start is 33, end 66 and span 33; part is (165 + 9) / 10 = 17, giving 50.
// Zero count or total is taken as 1, and processed at or beyond total gives the end of the share.
uint32_t transfer_percent(uint32_t index, uint32_t count, uint64_t processed, uint64_t total) {
  uint32_t c = std::max<uint32_t>(count, 1);
  uint64_t t = std::max<uint64_t>(total, 1);
  uint32_t start = static_cast<uint32_t>(uint64_t{index} * 100 / c);
  uint32_t end = static_cast<uint32_t>((uint64_t{index} * 100 + 100) / c);
  uint32_t span = end > start ? end - start : 0;
  uint64_t part = std::min<uint64_t>((processed * span + t - 1) / t, span);
  uint64_t percent = processed < t ? start + part : end;
  return static_cast<uint32_t>(std::min<uint64_t>(percent, 100));
}

void report_transfer_progress(const TransferProgress& progress, uint32_t index, uint32_t count, uint64_t processed,
                              uint64_t total, std::string_view label, std::string_view relative_label,
                              uint32_t& last_percent, bool force) {
  if (!progress) return;
  uint64_t t = std::max<uint64_t>(total, 1);
  uint32_t percent = transfer_percent(index, count, processed, total);
  // Drops reports that would not raise the percentage. With one source of 1000 items, item 1 gives
  // 1 percent, items 2 to 10 stay silent and item 11 gives 2. The final item always passes.
  if (processed < t && !force && percent <= last_percent) return;
  last_percent = percent;
  std::string detail =
      relative_label.empty() ? std::string(label) : fmt::format("{} \u00b7 {}", label, slashes(relative_label));
  progress(percent, detail, processed, t);
}

void report_counting_progress(const TransferProgress& progress, std::string_view label, uint64_t counted,
                              uint64_t& last_reported) {
  if (counted == 0) return;
  // Reports the first item, then every 256th after it: 1, 257, 513. The total is still unknown, so
  // the percentage stays 0.
  if (counted != 1 && counted - last_reported < 256) return;
  last_reported = counted;
  if (progress) progress(0, fmt::format("{} \u00b7 Preparing", label), counted, std::nullopt);
}

void report_item_finished(const TransferProgress& progress, uint32_t index, uint32_t count, std::string_view label) {
  if (!progress) return;
  // The same share end as in transfer_percent: index 1 of 3 gives 200 / 3 = 66. No item counts are
  // passed.
  uint64_t end = (uint64_t{index} * 100 + 100) / std::max<uint32_t>(count, 1);
  progress(static_cast<uint32_t>(std::min<uint64_t>(end, 100)), label, std::nullopt, std::nullopt);
}

// `counted` and `last_reported` belong to the caller, so they can run on over several paths; the
// result covers only `path`.
Result<uint64_t> count_transfer_items(std::string_view path, const CancelFlag& cancel,
                                      const TransferProgress& progress, std::string_view label, uint64_t& counted,
                                      uint64_t& last_reported) {
  return count_entry(path, ItemKind::kUnknown, cancel, progress, label, counted, last_reported);
}

Result<void> transfer_item_recursive(std::string_view source, std::string_view target, const CancelFlag& cancel,
                                     const TransferProgress& progress, SourceSlice& slice,
                                     std::string_view relative_label, FailureTally& tally, TransferKind kind) {
  // A target at or inside the source would turn up again among the entries at every level.
  if (relative_label.empty()) {
    if (copy_target_inside_source(source, target)) return fail(copy_into_itself_text(source));
  }
  // A move runs without a pipeline, since each source entry is compared with its snapshot and
  // removed right after its own copy.
  if (kind == TransferKind::kMove) return walk(source, target, cancel, progress, slice, relative_label, tally, kind, nullptr);
  CopyPipeline pipe;
  auto done = walk(source, target, cancel, progress, slice, relative_label, tally, kind, &pipe);
  // Needed after a failed or cancelled walk too: pending callbacks still write to slice and tally,
  // and their results belong in the tally before the caller reads it.
  pipe.drain();
  return done;
}

}  // namespace nolvo::file_operations
