#pragma once
// Searcher: an immutable view of one commit: its segment readers in the committed order (a
// reader's position is its segment_ord), one store reader each, and its generation. It is
// its own source of BM25 statistics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "obrinda/collector/executor.hpp"
#include "obrinda/core/doc_id.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/reader/internal/searcher_generation.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/store/store_reader.hpp"

namespace obrinda::reader {

class WarmingState;

class Searcher final : public query::SearcherView {
 public:
  // Only create_searcher() can make the key.
  class Key {
    friend core::EngineResult<std::shared_ptr<const Searcher>> create_searcher(
        const index::Index&, std::size_t, WarmingState&, std::atomic<std::uint64_t>&,
        const GenerationInventory&);
    Key() = default;
  };
  Searcher(Key, index::Index index, std::vector<std::shared_ptr<const index::SegmentReader>> segments,
           std::vector<std::shared_ptr<const store::StoreReader>> stores, TrackedGeneration generation)
      : index_(std::move(index)), segments_(std::move(segments)), stores_(std::move(stores)),
        generation_(std::move(generation)), token_totals_(index_.schema()->num_fields()) {}

  const schema::SharedSchema& schema() const override { return index_.schema(); }
  std::span<const std::shared_ptr<const index::SegmentReader>> segment_readers() const override {
    return segments_;
  }
  std::span<const std::shared_ptr<const store::StoreReader>> store_readers() const { return stores_; }
  const index::Index& index() const { return index_; }
  const SearcherGeneration& generation() const { return *generation_; }
  // The index's search executor: always the calling thread.
  const collector::Executor& executor() const { return executor_; }

  // Sum of the segments' token totals for `field`.
  core::EngineResult<std::uint64_t> total_num_tokens(schema::Field field) const override;
  // Document ids of every segment, deleted ones included (total_documents()).
  core::EngineResult<std::uint64_t> total_num_docs() const override;
  // Sum of the segments' document frequencies.
  core::EngineResult<std::uint64_t> doc_freq(const schema::Term& term) const override;

  // The stored document of a hit of this searcher. An ordinal past the segments is
  // InvalidArgument.
  core::EngineResult<schema::document::CompactDocument> doc(HitAddress address) const;

 private:
  index::Index index_;
  std::vector<std::shared_ptr<const index::SegmentReader>> segments_;
  std::vector<std::shared_ptr<const store::StoreReader>> stores_;
  TrackedGeneration generation_;
  collector::Executor executor_ = collector::Executor::single_thread();
  // Per field, total_num_tokens() + 1 once summed (0: not yet): every scored term asks for it.
  mutable std::vector<std::atomic<std::uint64_t>> token_totals_;
};

using SharedSearcher = std::shared_ptr<const Searcher>;

// Opens every committed segment under the blocking meta lock, registers a new generation
// (id taken from `generation_counter`), opens store readers with `store_cache_blocks` blocks
// and warms the searcher. Errors: LockFailure, the meta loader's, the segment readers',
// IoError (stores), the warming's.
core::EngineResult<SharedSearcher> create_searcher(const index::Index& index,
                                                   std::size_t store_cache_blocks,
                                                   WarmingState& warming,
                                                   std::atomic<std::uint64_t>& generation_counter,
                                                   const GenerationInventory& inventory);

// Sum of the segments' live documents.
std::uint64_t count_searcher_docs(const Searcher& searcher);

}  // namespace obrinda::reader
