/*
 * Assembles a searcher from the segments of the current commit and answers statistics and document
 * lookups from it. create_searcher() opens the segment readers first, then registers a generation
 * describing them, opens one store per segment in the same order and warms the result before
 * handing it out. After that the reader lists do not change, so the lookup methods walk them
 * without locking, and the token totals are the one thing filled in later.
 */
#include "obrinda/reader/searcher.hpp"

#include <string>

#include "obrinda/core/damage_note.hpp"
#include "obrinda/directory/lock.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/reader/internal/warming.hpp"
#include "obrinda/schema/term.hpp"
#include "obrinda/store/fetch.hpp"

namespace obrinda::reader {
namespace {

// Pairs each segment id with its delete stamp, so the same segments with other deletes compare as
// a different set.
GenerationSegments segments_of(std::span<const std::shared_ptr<const index::SegmentReader>> readers) {
  GenerationSegments segments;
  for (const auto& reader : readers) segments.emplace(reader->segment_id().bytes(), reader->delete_opstamp());
  return segments;
}

}  // namespace

// Sums once per field and then answers from the cached slot. A field id beyond the schema has no
// slot and is summed on each call. An error returns before the store, so a later call tries again.
core::EngineResult<std::uint64_t> Searcher::total_num_tokens(schema::Field field) const {
  std::atomic<std::uint64_t>* const known = field.id < token_totals_.size() ? &token_totals_[field.id] : nullptr;
  if (known != nullptr) {
    // Relaxed order is enough because the slot publishes nothing but its own number. Two threads
    // may both sum, but over the same segments they store the same value.
    if (const std::uint64_t plus_one = known->load(std::memory_order_relaxed); plus_one != 0) return plus_one - 1;
  }
  std::uint64_t total = 0;
  for (const auto& segment : segments_) {
    auto inverted = segment->inverted_index(field);
    if (!inverted) return std::unexpected(std::move(inverted.error()));
    total += (*inverted)->total_num_tokens();
  }
  // The added one keeps a true total of 0, stored as 1, apart from a slot not yet filled.
  if (known != nullptr) known->store(total + 1, std::memory_order_relaxed);
  return total;
}

core::EngineResult<std::uint64_t> Searcher::total_num_docs() const {
  std::uint64_t total = 0;
  for (const auto& segment : segments_) total += segment->max_doc();
  return total;
}

core::EngineResult<std::uint64_t> Searcher::doc_freq(const schema::Term& term) const {
  std::uint64_t total = 0;
  for (const auto& segment : segments_) {
    auto info = segment->term_info(term);
    if (!info) return std::unexpected(std::move(info.error()));
    // An empty result means this segment does not hold the term; it adds nothing and is not an
    // error.
    if (*info) total += (*info)->doc_freq;
  }
  return total;
}

core::EngineResult<schema::document::CompactDocument> Searcher::doc(HitAddress address) const {
  // The lambda below indexes stores_ without a check, so the ordinal must be refused here. The
  // document id is passed on as given.
  if (address.segment_ord >= stores_.size()) {
    return std::unexpected(core::IndexEngineError::invalid_argument(
        "Segment ordinal " + std::to_string(address.segment_ord) + " is out of range"));
  }
  return core::run_noting_damage([&] { return store::fetch_document(*stores_[address.segment_ord], address.doc_id); });
}

core::EngineResult<SharedSearcher> create_searcher(const index::Index& index,
                                                   std::size_t store_cache_blocks,
                                                   WarmingState& warming,
                                                   std::atomic<std::uint64_t>& generation_counter,
                                                   const GenerationInventory& inventory) {
  std::vector<std::shared_ptr<const index::SegmentReader>> segments;
  {
    // The lock spans both reading the segment list and opening the files, so no other holder of it
    // can act between the two. It ends with this block, before the stores are opened and warming
    // runs.
    auto lock = index.directory().acquire_lock(directory::meta_lock);
    if (!lock) return std::unexpected(core::IndexEngineError::lock_failure(std::move(lock.error()), std::nullopt));
    auto metas = index::load_searchable_segment_metas(index);
    if (!metas) return std::unexpected(std::move(metas.error()));
    segments.reserve(metas->size());
    for (auto& meta : *metas) {
      auto reader = index::open_segment_reader(index::clone_reader_handles(index, std::move(meta)));
      if (!reader) return std::unexpected(std::move(reader.error()));
      segments.push_back(std::move(*reader));
    }
  }
  // fetch_add returns the previous value, so concurrent callers get distinct ids. An id is used up
  // even if a later step fails, which can leave gaps.
  const std::uint64_t generation_id = generation_counter.fetch_add(1);
  TrackedGeneration generation = inventory.track(SearcherGeneration{generation_id, segments_of(segments)});
  if (segments_of(segments) != generation->segments) {
    common::fatal("Set of segments referenced by this Searcher and its SearcherGeneration must match");
  }
  // Store i must belong to segment i, because doc() uses a hit's segment ordinal directly as an
  // index here.
  std::vector<std::shared_ptr<const store::StoreReader>> stores;
  stores.reserve(segments.size());
  for (const auto& segment : segments) {
    auto store = store::StoreReader::open(segment->store_file(), store_cache_blocks);
    if (!store) return std::unexpected(core::IndexEngineError::io(std::move(store.error())));
    stores.push_back(std::move(*store));
  }
  // The segment list is moved only now, after its last use in the loop above.
  auto searcher = std::make_shared<const Searcher>(Searcher::Key(), index, std::move(segments),
                                                   std::move(stores), std::move(generation));
  // Warming comes before the return, so a caller does not receive a searcher whose warming failed.
  if (auto warmed = warming.warm_new_searcher_generation(*searcher); !warmed) {
    return std::unexpected(std::move(warmed.error()));
  }
  return searcher;
}

// Counts live documents by num_docs(), whereas total_num_docs() adds max_doc() and so includes
// deleted ids.
std::uint64_t count_searcher_docs(const Searcher& searcher) {
  std::uint64_t total = 0;
  for (const auto& segment : searcher.segment_readers()) total += segment->num_docs();
  return total;
}

}  // namespace obrinda::reader
