/*
 * Hands the live handles to queries, copies the status block into the record kept on disk, and
 * installs a new index. Publishing replaces the handles before it clears the kept facts and
 * answers and wakes the warmer, then updates the status block, and writes the file last from the
 * record taken during that update.
 */
#include "src/global_search/internal/state.hpp"

#include "src/global_search/internal/index_dirs.hpp"

namespace nolvo::global_search {

Result<QueryHandles> query_handles(const LiveHandles& handles) {
  if (!handles.reader) return fail("Search index reader is not initialized");
  if (!handles.fields) return fail("Search index fields are not initialized");
  return QueryHandles{handles.reader, *handles.fields};
}

GlobalSearchMeta meta_from_status(const GlobalSearchStatus& s) {
  GlobalSearchMeta meta;
  meta.last_scan_time = s.last_scan_time;
  meta.indexed_item_count = s.indexed_item_count;
  meta.schema_version = kSearchSchemaVersion;
  meta.last_scan_outcome = s.last_scan_outcome;
  meta.last_scan_reason = s.last_scan_reason;
  meta.last_scan_started_time = s.last_scan_started_time;
  meta.last_scan_finished_time = s.last_scan_finished_time;
  meta.last_scan_duration_ms = s.last_scan_duration_ms;
  meta.last_scan_indexed_item_count = s.last_scan_indexed_item_count;
  meta.last_scan_error = s.last_scan_error;
  meta.indexed_drive_roots = s.indexed_drive_roots;
  return meta;
}

void publish_search_index(GlobalSearchState& state, std::string_view app_data_dir, PublishedSearchIndex published,
                          bool completed) {
  LiveHandles& handles = state.handles();
  handles.index = std::move(published.index);
  handles.reader = std::move(published.reader);
  handles.fields = published.fields;
  state.candidate_facts().clear();  // the facts of the replaced index's documents
  state.answers().clear();
  state.warmer().wake();
  const uint64_t now = unix_time_ms();
  GlobalSearchMeta meta;
  // Building the record inside the update ties it to exactly the block being stored; the file
  // itself is written after the status mutex is released, so polls don't wait for the disk.
  state.update_status([&](GlobalSearchStatus& s) {
    s.indexed_item_count = published.document_count;
    s.index_size_bytes = published.size_bytes;
    s.is_index_valid = published.document_count > 0;
    // Without a list from the caller, the previous roots stay.
    if (published.indexed_drive_roots) s.indexed_drive_roots = std::move(*published.indexed_drive_roots);
    if (completed) s.last_scan_time = now;
    meta = meta_from_status(s);
  });
  (void)write_search_status_file(app_data_dir, meta);
}

}  // namespace nolvo::global_search
