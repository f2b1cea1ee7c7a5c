#pragma once
// What the size calculations share across threads: pins, the table of running calculations with
// its registration signal, aliases of moved folders, and the "dir-size-progress" thread.
//
// Lock order where two are held together: pin table, then active-calculation table, then alias
// table. The size cache (cache.hpp) has its own lock, never held with these.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "src/dir_size/internal/result.hpp"

namespace nolvo::dir_size {

// Shared by one calculation and every request waiting for it.
class DirSizeResultSlot {
 public:
  // Stores `result` (replacing an earlier one) and wakes every waiter.
  void publish(DirSizeResult result);
  // Waits until a result is stored; a copy of it.
  DirSizeResult wait();
  // Waits until a result is stored or `deadline` passes.
  std::optional<DirSizeResult> wait_until(std::chrono::steady_clock::time_point deadline);
  std::optional<DirSizeResult> get();

 private:
  Mutex mutex_;  // guards result_
  CondVar stored_;
  std::optional<DirSizeResult> result_ NOLVO_GUARDED_BY(mutex_);
};

// Running totals of a calculation that tracks progress; read without a lock.
struct DirSizeProgressCounters {
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> folders{0};
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using CompletionCallback = std::function<void(const DirSizeResult&)>;
// Sends an event to the interface.
using EventSink = std::function<void(std::string_view event, const OrderedJson& payload)>;

// --- Commands -------------------------------------------------------------------------------

void pin_dir_sizes(const std::vector<std::string>& paths);
// Drops one pin per path; removing a key's last pin cancels a require-pin calculation registered
// under exactly that key.
void unpin_dir_sizes(const std::vector<std::string>& paths);
// Sets the cancel flag of the path's calculation; true when one was found.
bool cancel_dir_size(std::string_view path);
// Moves cache entries and running calculations from `old_path` to `new_path` and records aliases.
void remap_dir_size_cache(std::string_view old_path, std::string_view new_path);
// Progress records of every calculation that tracks progress.
std::vector<DirSizeResult> get_active_calculations();
// The progress record of the path's calculation, under its registration key.
std::optional<DirSizeResult> get_dir_size_progress(std::string_view path);

// --- Registration (used by the scheduler) ------------------------------------------------------

struct DirSizeRegistration {
  enum class Kind {
    kNotPinned,  // require pin without a pin: nothing registered
    kJoined,     // joined a compatible running calculation
    kObserving,  // a calculation of the key runs but cannot be joined
    kStarted,    // a new calculation was registered under the key
  };
  Kind kind = Kind::kNotPinned;
  uint64_t id = 0;
  std::shared_ptr<DirSizeResultSlot> slot;
  CancelFlag cancel;                                   // Started only
  std::shared_ptr<DirSizeProgressCounters> progress;   // Started only, when tracking progress
};

// Under the pin lock and then the active-calculation lock: refuses an unpinned key when
// `require_pin`, joins a calculation of `key` that is not cancelled and has the same time-out
// when `use_cache`, observes any other calculation of `key`, or registers a new one. The
// registration signal is woken (with both locks released) for a new calculation that tracks
// progress.
DirSizeRegistration register_dir_size_calculation(const std::string& key, Timeout timeout, bool use_cache,
                                                  bool require_pin, bool track_progress);

bool is_dir_size_pinned(std::string_view key);
bool is_dir_size_active(std::string_view path);
// A Partial record for the path with its calculation's progress, or zeros.
DirSizeResult partial_dir_size_result(std::string_view path);
// Removes the path's calculation when its cancel flag is set; true when it did.
bool remove_cancelled_calculation(std::string_view path);

// The finishing job as remove_active_calculation needs it.
struct FinishingCalculation {
  std::string path;
  uint64_t id = 0;
  CancelFlag cancel;
  std::shared_ptr<DirSizeResultSlot> slot;
  std::shared_ptr<const CompletionCallback> on_complete;
};

// Ends a calculation: removes its registration (emptying the alias table when none is left),
// calls the completion callback for a Complete result of a calculation that was still registered
// and not cancelled, then publishes the result to the slot.
void remove_active_calculation(const FinishingCalculation& job, DirSizeResult result);

std::optional<std::string> find_calculation_key(std::string_view path, uint64_t id);
std::optional<std::string> find_active_calculation_key(std::string_view path);
// Follows the alias table from the key of `path`, at most 8 steps.
std::string resolve_dir_size_alias(std::string_view path);

// Starts the "dir-size-progress" thread the first time; later calls do nothing. Every 250 ms
// while calculations track progress it sends "dir-size-progress" with their records through
// `sink`, and once more after the last of them ends.
void start_dir_size_progress_thread(EventSink sink);

}  // namespace nolvo::dir_size
