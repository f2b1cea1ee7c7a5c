#pragma once
// The index folders of the global search: the staging index of a full scan, its verification and
// its activation with a backup of the live folder, folders moved aside for background deletion,
// and the start-up task that clears leftovers and decides whether the live index stays.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "src/global_search/internal/schema.hpp"
#include "src/global_search/internal/status.hpp"

namespace nolvo::global_search {

inline constexpr int kRenameAttempts = 100;
inline constexpr int kTrashDeletionRounds = 30;

// Every wait of the folder operations, and how a deletion thread starts; tests make them fast.
struct Timing {
  std::chrono::milliseconds rename_pause{100};
  std::chrono::milliseconds trash_pause{2000};
  // Runs `job` on a detached thread; nullptr: a plain detached std::thread.
  std::function<void(std::function<void()> job)> start_detached;

  static const Timing& standard();
};

// Milliseconds since 1970 now; 0 before 1970.
uint64_t unix_time_ms();

// "{base}/global-search/.index.{label}.{ms}.{pid}".
std::string unique_search_index_dir(std::string_view base, std::string_view label);

// "{parent}/.index.trash.{name}.{ms}.{pid}" beside `folder` ("index" when it has no name); none
// when `folder` has no parent.
std::optional<std::string> trash_dir_for(std::string_view folder);

// Up to 100 renames, 100 ms apart; "Failed to {label} from {from} to {to}: {error}" after the last.
Result<void> rename_with_retries(std::string_view from, std::string_view to, std::string_view label,
                                 const Timing& timing);

// Removes `folder` with its content; when that fails, renames it to its trash name once and
// starts a deletion thread. Succeeds when nothing is there.
Result<void> move_index_dir_to_trash(std::string_view folder, const Timing& timing);

// Body of a deletion thread: up to 30 rounds of a pause and a removal attempt.
void delete_trash_dir_in_background(const std::string& folder, const Timing& timing);

// Total size of the files below `folder`; 0 when it is missing or cannot be listed. Linked files
// count with their target's size; linked folders are not entered.
uint64_t measure_dir_size_bytes(std::string_view folder);

struct SearchIndexHandles {
  std::shared_ptr<obrinda::index::Index> index;
  std::shared_ptr<obrinda::reader::IndexReader> reader;
  GlobalSearchFields fields;
};

// A fresh index with the search schema in `folder`, trashing whatever was there.
Result<std::shared_ptr<obrinda::index::Index>> create_staging_search_index(std::string_view folder,
                                                                           const Timing& timing);

// The index in `folder`, created when none opens and replaced by an empty one when its schema
// differs, with a manual-reload reader.
Result<SearchIndexHandles> open_or_create_search_index(std::string_view folder, const Timing& timing);

// The live document count of the staged index, which must have the search schema and hold
// exactly `expected` documents.
Result<uint64_t> verify_staged_search_index(std::string_view folder, uint64_t expected);

// Swaps `staged` in as `live`, keeping the previous live folder as a backup until the swap has
// succeeded and restoring it when it fails.
Result<void> activate_staged_search_index(std::string_view staged, std::string_view live, const Timing& timing);

// Moves every leftover ".index.staging.", ".index.backup." and ".index.trash." folder of
// `search_dir` to trash, except those named with this process's id (work of a running scan).
void clear_leftover_index_dirs(std::string_view search_dir, const Timing& timing);

// What the start-up task found and opened.
struct OpenedLiveIndex {
  SearchIndexHandles handles;
  uint64_t document_count = 0;
  uint64_t size_bytes = 0;
  bool kept_previous = false;               // the earlier live index stayed in use
  std::optional<GlobalSearchMeta> meta;     // the status file, read after opening
};

// The start-up task: clears leftovers, keeps the live index only when the status file is read
// with schema version 1 and the index opens with at least one live document, and opens or
// creates the live index.
Result<OpenedLiveIndex> open_live_search_index(std::string_view app_data_dir, const Timing& timing);

}  // namespace nolvo::global_search
