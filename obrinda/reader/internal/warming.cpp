/*
 * Runs the registered warmers over a new searcher and later lets them drop generations that have
 * left the inventory. A warming records the searcher's generation id, and the GC loop compares the
 * recorded ids with the inventory's list once per tick. Both paths take the same mutex and hold it
 * while warmers run, so warmings and collections never overlap, and a warmer must not call back
 * into its own WarmingState. The loop owns the state only during a step, so the thread does not
 * keep it alive while it waits.
 */
#include "obrinda/reader/internal/warming.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "obrinda/collector/executor.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/core/thread_name.hpp"
#include "obrinda/reader/searcher.hpp"

namespace obrinda::reader {
namespace {

constexpr std::chrono::milliseconds kGcTick{1000};

std::string failure_debug(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("\"") + e.what() + "\"";
  } catch (...) {
    return "(unknown failure)";
  }
}

}  // namespace

std::shared_ptr<WarmingState> WarmingState::create(std::size_t num_warming_threads,
                                                   std::vector<std::weak_ptr<Warmer>> warmers,
                                                   GenerationInventory inventory,
                                                   std::shared_ptr<core::PollClock> gc_clock) {
  return std::make_shared<WarmingState>(Key(), num_warming_threads, std::move(warmers),
                                        std::move(inventory), std::move(gc_clock));
}

std::vector<std::shared_ptr<Warmer>> WarmingState::pruned_warmers() {
  std::vector<std::shared_ptr<Warmer>> live;
  for (const auto& weak : warmers_) {
    // The strong references keep each warmer alive through the caller's run, even if its owner
    // lets go meanwhile.
    if (auto strong = weak.lock()) live.push_back(std::move(strong));
  }
  warmers_.assign(live.begin(), live.end());
  return live;
}

core::EngineResult<void> WarmingState::warm_new_searcher_generation(const Searcher& searcher) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Warmer>> warmers = pruned_warmers();
  if (warmers.empty()) return {};
  if (!gc_started_) {
    // The thread gets a weak reference: a shared one would keep the state alive for good, and the
    // loop would never end.
    auto thread = core::spawn_named_thread(
        "obrinda-warm-gc", [state = weak_from_this(), clock = clock_] { run_warmer_gc_loop(state, clock); });
    if (!thread) return std::unexpected(core::IndexEngineError::system_error("Failed to spawn warmer GC thread"));
    thread->detach();
    // Set only after a successful spawn, so a failed one is tried again at the next warming.
    gc_started_ = true;
  }
  // Recorded before the warmers run, so that a generation whose warming fails halfway is still
  // collected once it is gone.
  warmed_ids_.insert(searcher.generation().generation_id);
  // With 4 threads allowed and 2 live warmers the pool gets 2 threads; a result of 0 or 1 stays on
  // the calling thread.
  const std::size_t threads = std::min(num_warming_threads_, warmers.size());
  collector::Executor executor = collector::Executor::single_thread();
  if (threads > 1) {
    auto pool = collector::Executor::thread_pool(threads, "obrinda-warm-");
    if (!pool) return std::unexpected(std::move(pool.error()));
    executor = std::move(*pool);
  }
  auto warmed = executor.map<bool>(
      [&](const std::shared_ptr<Warmer>& warmer) -> core::EngineResult<bool> {
        if (auto done = warmer->warm(searcher); !done) return std::unexpected(std::move(done.error()));
        return true;
      },
      std::move(warmers));
  if (!warmed) return std::unexpected(std::move(warmed.error()));
  return {};
}

void WarmingState::garbage_collect_step() {
  std::lock_guard lock(mutex_);
  std::vector<TrackedGeneration> live = inventory_.list();
  std::unordered_set<std::uint64_t> live_ids;
  for (const auto& generation : live) live_ids.insert(generation->generation_id);
  const bool all_live = std::all_of(warmed_ids_.begin(), warmed_ids_.end(),
                                    [&](std::uint64_t id) { return live_ids.contains(id); });
  // With warmed ids {1, 2} and live ids {2, 3}, id 1 is gone, so the warmers collect and the set
  // becomes {2, 3}. An empty warmed set also returns here.
  if (all_live) return;
  for (const auto& warmer : pruned_warmers()) warmer->garbage_collect(live);
  warmed_ids_ = std::move(live_ids);
}

bool WarmingState::gc_thread_started() const {
  std::lock_guard lock(mutex_);
  return gc_started_;
}

std::unordered_set<std::uint64_t> WarmingState::warmed_generation_ids() const {
  std::lock_guard lock(mutex_);
  return warmed_ids_;
}

void run_warmer_gc_loop(std::weak_ptr<WarmingState> state, std::shared_ptr<core::PollClock> clock) {
  for (;;) {
    clock->pause(kGcTick);
    std::shared_ptr<WarmingState> strong = state.lock();
    if (!strong) return;
    // An exception leaving the thread's function would end the process. If a warmer throws, the
    // warmed set is still unchanged, so the next tick tries again.
    try {
      strong->garbage_collect_step();
    } catch (...) {
      core::log(core::LogLevel::kError, "obrinda::reader::warming",
                "Panic in Warmer GC " + failure_debug(std::current_exception()));
    }
  }
}

}  // namespace obrinda::reader
