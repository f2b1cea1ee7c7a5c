#pragma once
// Warming: the warmers a reader's owner registers run over every new searcher generation, and
// a "obrinda-warm-gc" thread lets them forget generations that no searcher holds any more.
// Without live warmers nothing runs and no thread starts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/core/poll_clock.hpp"
#include "obrinda/reader/internal/searcher_generation.hpp"

namespace obrinda::reader {

class Searcher;

class Warmer {
 public:
  virtual ~Warmer() = default;
  // Prepares what the warmer keeps for this searcher's generation.
  virtual core::EngineResult<void> warm(const Searcher& searcher) = 0;
  // Drops what it keeps for generations not in `live`.
  virtual void garbage_collect(std::span<const TrackedGeneration> live) = 0;
};

class WarmingState : public std::enable_shared_from_this<WarmingState> {
 public:
  // `gc_clock` paces the GC thread's 1 s ticker.
  static std::shared_ptr<WarmingState> create(std::size_t num_warming_threads,
                                              std::vector<std::weak_ptr<Warmer>> warmers,
                                              GenerationInventory inventory,
                                              std::shared_ptr<core::PollClock> gc_clock = core::system_poll_clock());

  // Runs the live warmers over `searcher` (on the calling thread, or on a pool of
  // "obrinda-warm-N" threads when more than one thread is allowed and more than one warmer
  // lives); starts the GC thread on the first warming that finds a warmer. A warmer's error
  // is returned.
  core::EngineResult<void> warm_new_searcher_generation(const Searcher& searcher);

  // One step of the GC thread: when a warmed generation is gone, every live warmer collects
  // and the warmed set becomes the live ids.
  void garbage_collect_step();

  bool gc_thread_started() const;
  std::unordered_set<std::uint64_t> warmed_generation_ids() const;

  // Only create() can make the key.
  class Key {
    friend class WarmingState;
    Key() = default;
  };
  WarmingState(Key, std::size_t threads, std::vector<std::weak_ptr<Warmer>> warmers,
               GenerationInventory inventory, std::shared_ptr<core::PollClock> clock)
      : num_warming_threads_(threads), warmers_(std::move(warmers)), inventory_(std::move(inventory)),
        clock_(std::move(clock)) {}

 private:
  // The warmers still alive, in order; the list keeps only those. Requires mutex_.
  std::vector<std::shared_ptr<Warmer>> pruned_warmers();

  mutable std::mutex mutex_;  // guards everything below; held while warmers run
  const std::size_t num_warming_threads_;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  std::unordered_set<std::uint64_t> warmed_ids_;
  bool gc_started_ = false;
  GenerationInventory inventory_;
  std::shared_ptr<core::PollClock> clock_;
};

// The GC thread's body: every second, a GC step while the state lives; ends once it is gone.
void run_warmer_gc_loop(std::weak_ptr<WarmingState> state, std::shared_ptr<core::PollClock> clock);

}  // namespace obrinda::reader
