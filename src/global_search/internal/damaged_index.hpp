#pragma once
// The live index found damaged by a query: a postings block that contradicts its skip data, or
// a file cut shorter under its mapping by another program. The query answers the engine's
// error; the damaged index is then dropped for an empty one, so nothing stays that fails again,
// and the status says the index is not valid, which the interface answers with a full scan that
// rebuilds it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "obrinda/obrinda.hpp"
#include "src/global_search/internal/index_dirs.hpp"
#include "src/global_search/internal/state.hpp"

namespace nolvo::global_search {

// Whether `error` says the index's bytes are damaged (DataCorruption).
bool is_index_damage(const obrinda::core::IndexEngineError& error);

// The engine's error text for `index` when reads of its files met a file cut under them.
std::optional<std::string> mapped_file_damage_text(const obrinda::index::Index& index);

// Replaces `damaged`, when it is still the live index, by an empty index in the live folder,
// sets `indexed_item_count` 0 and `is_index_valid` false and writes the status file. While a
// scan runs only the status changes: the scan's swap replaces the index. Takes the handles lock
// exclusively; a failure to replace leaves the damaged index dropped, reopened by the next query.
void replace_damaged_live_index(GlobalSearchState& state, std::string_view app_data_dir,
                                const std::shared_ptr<obrinda::index::Index>& damaged, const Timing& timing);

}  // namespace nolvo::global_search
