/*
 * Recognises index damage, from an engine error's kind or from faults counted on mapped reads, and
 * swaps the damaged live index for an empty one. The handles lock is held from the identity check
 * through publication, so two queries reporting the same damage replace it once. If the empty
 * index or its reader cannot be made, the handles stay empty and the status is marked invalid.
 */
#include "src/global_search/internal/damaged_index.hpp"

#include <mutex>

#include "obrinda/obrinda.hpp"
#include "src/global_search/internal/schema.hpp"

namespace nolvo::global_search {

namespace ob = obrinda;

bool is_index_damage(const ob::core::IndexEngineError& error) {
  return error.kind() == ob::core::IndexEngineErrorKind::kDataCorruption;
}

std::optional<std::string> mapped_file_damage_text(const ob::index::Index& index) {
  if (index.directory().mapped_read_faults() == 0) return std::nullopt;
  return ob::core::format_index_error(ob::core::IndexEngineError::data_corruption(
      ob::core::DataCorruption{std::nullopt, "an index file shrank while it was read"}));
}

void replace_damaged_live_index(GlobalSearchState& state, std::string_view app_data_dir,
                                const std::shared_ptr<ob::index::Index>& damaged, const Timing& timing) {
  std::unique_lock lock(state.handles_mutex());
  LiveHandles& handles = state.handles();
  if (!damaged || handles.index != damaged) return;  // replaced already
  auto mark_invalid = [&](GlobalSearchStatus& s) {
    s.indexed_item_count = 0;
    s.is_index_valid = false;
  };
  if (state.status().is_scan_in_progress) {
    state.update_status(mark_invalid);
    return;
  }
  // Lets go of the state's own hold on the damaged index before a new one is created in the same
  // folder.
  handles = LiveHandles{};
  const std::string live = global_search_dir(app_data_dir) + "/index";
  auto created = create_staging_search_index(live, timing);
  // A creation error is carried over into reader, so the one check below covers both steps.
  auto reader = created ? build_search_index_reader(**created) : Result<std::shared_ptr<ob::reader::IndexReader>>(
                                                                     std::unexpected(created.error()));
  if (!reader) {
    state.update_status(mark_invalid);
    return;
  }
  PublishedSearchIndex empty;
  empty.indexed_drive_roots = std::vector<std::string>{};
  empty.index = std::move(*created);
  empty.reader = std::move(*reader);
  empty.fields = search_index_schema().fields;
  empty.size_bytes = measure_dir_size_bytes(live);
  publish_search_index(state, app_data_dir, std::move(empty), false);
}

}  // namespace nolvo::global_search
