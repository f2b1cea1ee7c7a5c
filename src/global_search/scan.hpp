#pragma once
// The full drive scan into a staging index, and indexing chosen folders into the live index.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "base/result.hpp"
#include "platform/tree_walk.hpp"
#include "src/global_search/commands.hpp"
#include "src/global_search/internal/ignore.hpp"

namespace nolvo::global_search {

// What one tree walk shares with the others of its scan or indexing run.
struct TreeIndexing {
  GlobalSearchState& state;
  const IgnoreMatcher& ignore;
  std::atomic<uint64_t>& visits;  // entries seen by the entry filter
  std::atomic<uint64_t>& items;   // documents the writer accepted
  const std::atomic<bool>* cancel = nullptr;  // none: the walk cannot be cancelled
  bool publish_item_count = true;             // writes scan_indexed_item_count every 500 documents
  bool replace_existing = false;              // deletes an entry's earlier document before adding it
};

// The walker's entry filter: counts the visit (publishing `current_scan_path` on the 1st, 501st,
// ... visit), refuses ignored paths and reparse points.
bool keep_walk_entry(const platform::TreeWalkItem& item, const TreeIndexing& run);

// Walks `root` (depth 0 counts as 1) and adds a document per accepted entry below it. Fails only
// when the root cannot be listed; a cancel ends the walk early with success.
std::expected<void, DriveScanError> index_directory_tree(const std::string& root, uint64_t scan_depth,
                                                         obrinda::indexer::IndexWriter& writer,
                                                         const GlobalSearchFields& fields, const TreeIndexing& run);

// The blocking full scan: builds, verifies and swaps in a new index of `job`'s roots and records
// the outcome in `state` and the status file.
void run_global_search_full_scan(GlobalSearchState& state, const FullScanJob& job, const Timing& timing);

// Brings the given paths up to date in the live index and publishes it; the number of documents
// added. Below a folder, each entry found replaces its earlier document, the documents of entries
// that are gone (at any depth) are dropped, and the folder's own document, when it had one, is
// written anew; a path that is gone takes its documents and all below it along. Nothing is
// committed when nothing changed.
Result<uint64_t> index_paths_into_live_index(GlobalSearchState& state, const std::string& app_data_dir,
                                             const IndexPathsSettings& settings, const Timing& timing);

}  // namespace nolvo::global_search
