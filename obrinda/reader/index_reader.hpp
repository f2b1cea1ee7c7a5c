#pragma once
// IndexReader: the current searcher of an index in a slot that searches load without a lock,
// and the reload that builds a new searcher from the latest commit and swaps it in. Searches
// keep the searcher they loaded for as long as they hold it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "obrinda/core/poll_clock.hpp"
#include "obrinda/directory/watch_event_router.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/reader/searcher.hpp"
#include "obrinda/reader/internal/warming.hpp"

namespace obrinda::reader {

enum class ReloadPolicy : std::uint8_t {
  kManual = 0,    // only reload_searcher() changes the searcher
  kOnCommit = 1,  // the directory's "meta.json" watcher reloads after each commit
};

struct IndexReaderOptions {
  ReloadPolicy reload_policy = ReloadPolicy::kOnCommit;
  std::size_t doc_store_cache_num_blocks = store::kSearcherCacheBlocks;
  std::size_t num_warming_threads = 1;
  std::vector<std::weak_ptr<Warmer>> warmers;
  std::shared_ptr<core::PollClock> warming_gc_clock = core::system_poll_clock();
};

class IndexReader {
 public:
  // Builds the first searcher; with the on-commit policy also registers the reload callback
  // with the directory's watch (whose error fails the build).
  static core::EngineResult<IndexReader> build(const index::Index& index, IndexReaderOptions options = {});

  // The current searcher. Lock-free; never fails.
  SharedSearcher searcher() const;
  // Builds a searcher from the latest commit and swaps it in; on error the slot is unchanged.
  core::EngineResult<void> reload() const;

  // The id the next searcher's generation gets.
  std::uint64_t next_generation_id() const;
  const GenerationInventory& generation_inventory() const;
  const WarmingState& warming_state() const;

  struct Inner;

 private:
  explicit IndexReader(std::shared_ptr<Inner> inner, directory::WatchHandle watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  std::shared_ptr<Inner> inner_;
  directory::WatchHandle watch_;  // the reload callback's registration, on-commit only
};

// The reader the global search uses: manual reload, no warmers.
core::EngineResult<IndexReader> build_manual_reader(const index::Index& index);

}  // namespace obrinda::reader
