/*
 * Keeps the current searcher of an index in a shared slot and replaces it whole when a new one has
 * been built. Building a reader makes the first searcher and stores it before any watch is
 * registered, so callers find a searcher from the start. Later reloads, manual or from the watch,
 * go through Inner, which the reader and the watch callback share.
 */
#include "obrinda/reader/index_reader.hpp"

#include "obrinda/core/log.hpp"
#include "obrinda/reader/internal/searcher_slot.hpp"

namespace obrinda::reader {

struct IndexReader::Inner {
  Inner(index::Index idx, std::size_t blocks, std::shared_ptr<WarmingState> state, GenerationInventory inv)
      : index(std::move(idx)), doc_store_cache_num_blocks(blocks), warming(std::move(state)),
        inventory(std::move(inv)) {}

  core::EngineResult<SharedSearcher> create() {
    return create_searcher(index, doc_store_cache_num_blocks, *warming, generation_counter, inventory);
  }

  core::EngineResult<void> reload() {
    auto searcher = create();
    // Returning before the store is what keeps the previous searcher in service when a build
    // fails.
    if (!searcher) return std::unexpected(std::move(searcher.error()));
    // The old searcher goes when its last holder lets go; loads in progress keep it alive.
    slot.store(std::move(*searcher));
    return {};
  }

  index::Index index;
  const std::size_t doc_store_cache_num_blocks;
  std::shared_ptr<WarmingState> warming;
  GenerationInventory inventory;
  std::atomic<std::uint64_t> generation_counter{0};
  SharedSlot<const Searcher> slot;
};

core::EngineResult<IndexReader> IndexReader::build(const index::Index& index, IndexReaderOptions options) {
  GenerationInventory inventory;
  // The inventory is passed here before it is moved into Inner below; in the reverse order a
  // moved-from object would be handed over.
  auto warming = WarmingState::create(options.num_warming_threads, std::move(options.warmers), inventory,
                                      std::move(options.warming_gc_clock));
  auto inner = std::make_shared<Inner>(index, options.doc_store_cache_num_blocks, std::move(warming),
                                       std::move(inventory));
  auto first = inner->create();
  if (!first) return std::unexpected(std::move(first.error()));
  inner->slot.store(std::move(*first));
  directory::WatchHandle handle;
  if (options.reload_policy == ReloadPolicy::kOnCommit) {
    // The callback owns a reference to Inner, so a reload under way cannot lose its state. The
    // registration has to end with the reader, through the handle it keeps, or Inner would live
    // on.
    auto watched = index.directory().watch([state = inner] {
      // No caller is waiting for this result, so the error is logged and searches go on with the
      // old searcher.
      if (auto reloaded = state->reload(); !reloaded) {
        core::log(core::LogLevel::kError, "obrinda::reader",
                  "Error while loading searcher after commit was detected. " +
                      core::index_error_debug(reloaded.error()));
      }
    });
    if (!watched) return std::unexpected(std::move(watched.error()));
    handle = std::move(*watched);
  }
  return IndexReader(std::move(inner), std::move(handle));
}

SharedSearcher IndexReader::searcher() const { return inner_->slot.load(); }

core::EngineResult<void> IndexReader::reload() const { return inner_->reload(); }

std::uint64_t IndexReader::next_generation_id() const { return inner_->generation_counter.load(); }

const GenerationInventory& IndexReader::generation_inventory() const { return inner_->inventory; }

const WarmingState& IndexReader::warming_state() const { return *inner_->warming; }

core::EngineResult<IndexReader> build_manual_reader(const index::Index& index) {
  IndexReaderOptions options;
  options.reload_policy = ReloadPolicy::kManual;
  return IndexReader::build(index, std::move(options));
}

}  // namespace obrinda::reader
