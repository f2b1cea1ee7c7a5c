/*
 * The code keeps three process-wide tables, each behind its own mutex: pin counts per key, running
 * calculations per key, and aliases from moved keys to new ones. A calculation enters through
 * registration, which either starts it or hands the caller the result slot of the one already
 * running. While it runs, other threads look it up by path, directly or through an alias, to
 * cancel it, move it or read its counters. When its job ends, the entry is erased by id, the
 * completion callback may run, and the slot publishes the result to waiters. Functions that hold
 * two mutexes take them in the order pin, active, alias.
 */
#include "src/dir_size/registry.hpp"

#include <thread>
#include <unordered_map>
#include <utility>

#include "base/mutex.hpp"
#include "base/thread_name.hpp"
#include "platform/thread.hpp"
#include "src/dir_size/cache.hpp"
#include "base/no_destructor.hpp"
#include "src/dir_size/internal/path_key.hpp"

namespace nolvo::dir_size {
namespace {

// Bounds the alias walk so that it ends even on a cycle: moving a to b and later b to a leaves a
// -> b and b -> a in the table.
constexpr int kMaxAliasSteps = 8;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// The table's share of one calculation. Slot, cancel flag and counters are shared pointers also
// handed out at registration, so erasing the entry leaves the job and its waiters with valid
// objects.
struct ActiveDirSizeCalculation {
  Timeout timeout;
  CancelFlag cancel;
  std::shared_ptr<DirSizeResultSlot> slot;
  uint64_t id = 0;
  std::shared_ptr<DirSizeProgressCounters> progress;  // only when tracking progress
  bool require_pin = false;
};

struct PinTable {
  Mutex mutex;  // guards `counts`; taken before the active-calculation lock
  std::unordered_map<std::string, uint64_t> counts NOLVO_GUARDED_BY(mutex);  // present only while >= 1
};

struct ActiveTable {
  Mutex mutex;  // guards `calculations`; taken after the pin lock and before the alias lock
  CondVar registered;  // woken when a progress-tracking calculation registers
  std::unordered_map<std::string, ActiveDirSizeCalculation> calculations NOLVO_GUARDED_BY(mutex);
};

// One entry is one move, so successive moves form a chain: a -> b and b -> c are stored separately
// and followed step by step on lookup.
struct AliasTable {
  Mutex mutex;  // guards `aliases`; taken last
  std::unordered_map<std::string, std::string> aliases NOLVO_GUARDED_BY(mutex);  // old key -> new key
};

PinTable& pins() {
  static NoDestructor<PinTable> table;
  return table.get();
}
ActiveTable& active() {
  static NoDestructor<ActiveTable> table;
  return table.get();
}
AliasTable& aliases() {
  static NoDestructor<AliasTable> table;
  return table.get();
}

// Ids start at 1, so the default id 0 of a registration never matches a real calculation. They
// tell apart successive calculations that use the same key.
std::atomic<uint64_t> g_next_calculation_id{1};

// Null counters give a record with zero totals. The three relaxed loads are independent, so a
// record may mix totals from slightly different moments, which is enough for a progress display.
DirSizeResult progress_record(const std::string& key, const DirSizeProgressCounters* progress) {
  DirSizeResult r = empty_result(normalize_dir_size_path(key), DirSizeStatus::kPartial);
  if (progress) {
    r.size = progress->bytes.load(std::memory_order_relaxed);
    r.file_count = progress->files.load(std::memory_order_relaxed);
    r.dir_count = progress->folders.load(std::memory_order_relaxed);
  }
  return r;
}

// A direct match wins over an alias, so a calculation newly started at the old path is found
// before the one that moved away. Resolving takes the alias lock while the active lock is held,
// which is why no code may take those two the other way round.
std::optional<std::string> find_active_key_locked(const ActiveTable& table, std::string_view path)
    NOLVO_REQUIRES(table.mutex) {
  std::string key = normalize_dir_size_path(path);
  if (table.calculations.contains(key)) return key;
  std::string resolved = resolve_dir_size_alias(path);
  if (resolved != key && table.calculations.contains(resolved)) return resolved;
  return std::nullopt;
}

// The id must match even on a direct hit. If id 7 moved from "/a" to "/b" and id 9 was then
// registered under "/a", looking up "/a" with id 7 rejects the direct hit, scans the table and
// returns "/b".
std::optional<std::string> find_calculation_key_locked(const ActiveTable& table, std::string_view path,
                                                       uint64_t id) NOLVO_REQUIRES(table.mutex) {
  std::string key = normalize_dir_size_path(path);
  if (auto it = table.calculations.find(key); it != table.calculations.end() && it->second.id == id) return key;
  for (const auto& [other, calc] : table.calculations) {
    if (calc.id == id) return other;
  }
  return std::nullopt;
}

std::vector<DirSizeResult> collect_dir_size_progress(const ActiveTable& table) NOLVO_REQUIRES(table.mutex) {
  std::vector<DirSizeResult> records;
  for (const auto& [key, calc] : table.calculations) {
    if (calc.progress) records.push_back(progress_record(key, calc.progress.get()));
  }
  return records;
}

bool any_progress(const ActiveTable& table) NOLVO_REQUIRES(table.mutex) {
  for (const auto& [key, calc] : table.calculations) {
    if (calc.progress) return true;
  }
  return false;
}

// Sleeps on the condition variable while nothing tracks progress. After the interval it samples
// without checking again, so calculations that ended during the sleep lead to a list without them,
// possibly an empty one, and the receiver learns that they are over. The sink runs with no lock
// held, so a slow one does not block registration.
void emit_dir_size_progress(const EventSink& sink) {
  ActiveTable& table = active();
  for (;;) {
    {
      MutexLock lock(&table.mutex);
      while (!any_progress(table)) table.registered.wait(lock);
    }
    std::this_thread::sleep_for(kProgressInterval);
    std::vector<DirSizeResult> records;
    {
      MutexLock lock(&table.mutex);
      records = collect_dir_size_progress(table);
    }
    try {
      sink("dir-size-progress", OrderedJson(records));
    } catch (...) {
      // A failed emission is ignored.
    }
  }
}

}  // namespace

void DirSizeResultSlot::publish(DirSizeResult result) {
  {
    MutexLock lock(&mutex_);
    result_ = std::move(result);
  }
  stored_.notify_all();
}

DirSizeResult DirSizeResultSlot::wait() {
  MutexLock lock(&mutex_);
  while (!result_.has_value()) stored_.wait(lock);
  return *result_;
}

// The deadline is absolute, so a wake-up without a result does not lengthen the total wait. The
// slot is read again after a time-out: a result stored at the last moment is still returned,
// otherwise the value is empty.
std::optional<DirSizeResult> DirSizeResultSlot::wait_until(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(&mutex_);
  while (!result_.has_value() && stored_.wait_until(lock, deadline) != std::cv_status::timeout) {
  }
  return result_;
}

std::optional<DirSizeResult> DirSizeResultSlot::get() {
  MutexLock lock(&mutex_);
  return result_;
}

// Duplicates count separately: passing the same path twice adds two pins and needs two unpins.
void pin_dir_sizes(const std::vector<std::string>& paths) {
  PinTable& table = pins();
  MutexLock lock(&table.mutex);
  for (const std::string& path : paths) ++table.counts[normalize_dir_size_path(path)];
}

// Both locks are held throughout so that no require-pin registration can pass its pin check before
// the erase and enter the table after the cancel lookup. Cancelling only sets the flag; the entry
// stays until it is removed.
void unpin_dir_sizes(const std::vector<std::string>& paths) {
  PinTable& pin_table = pins();
  ActiveTable& active_table = active();
  MutexLock pin_lock(&pin_table.mutex);
  MutexLock active_lock(&active_table.mutex);
  for (const std::string& path : paths) {
    std::string key = normalize_dir_size_path(path);
    auto it = pin_table.counts.find(key);
    if (it == pin_table.counts.end()) continue;
    if (it->second >= 2) {
      --it->second;
      continue;
    }
    pin_table.counts.erase(it);
    auto calc = active_table.calculations.find(key);
    if (calc != active_table.calculations.end() && calc->second.require_pin) calc->second.cancel->store(true);
  }
}

bool cancel_dir_size(std::string_view path) {
  ActiveTable& table = active();
  MutexLock lock(&table.mutex);
  std::optional<std::string> key = find_active_key_locked(table, path);
  if (!key) return false;
  table.calculations.at(*key).cancel->store(true);
  return true;
}

void remap_dir_size_cache(std::string_view old_path, std::string_view new_path) {
  std::vector<std::pair<std::string, std::string>> pairs = remap_dir_size_cache_keys(old_path, new_path);
  {
    ActiveTable& table = active();
    MutexLock lock(&table.mutex);
    // The keys are copied first because extracting and inserting while iterating over the map
    // could invalidate the iteration.
    std::vector<std::string> keys;
    for (const auto& [key, calc] : table.calculations) keys.push_back(key);
    for (const std::string& key : keys) {
      std::optional<std::string> new_key = remap_dir_size_key(key, old_path, new_path);
      if (!new_key || *new_key == key) continue;
      auto node = table.calculations.extract(key);
      // A calculation already under the new key is dropped from the table; its job runs on.
      table.calculations.insert_or_assign(*new_key, std::move(node.mapped()));
      // This must follow the insertion above, because it moves the new key's string away.
      pairs.emplace_back(key, std::move(*new_key));
    }
  }
  AliasTable& table = aliases();
  MutexLock lock(&table.mutex);
  // Overwriting keeps the latest destination: if "/a" moved to "/b" and a later "/a" moved to
  // "/c", the old path now leads to "/c".
  for (auto& [old_key, new_key] : pairs) table.aliases.insert_or_assign(std::move(old_key), std::move(new_key));
}

std::vector<DirSizeResult> get_active_calculations() {
  ActiveTable& table = active();
  MutexLock lock(&table.mutex);
  return collect_dir_size_progress(table);
}

std::optional<DirSizeResult> get_dir_size_progress(std::string_view path) {
  ActiveTable& table = active();
  MutexLock lock(&table.mutex);
  std::optional<std::string> key = find_active_key_locked(table, path);
  if (!key) return std::nullopt;
  const ActiveDirSizeCalculation& calc = table.calculations.at(*key);
  // Here an untracked calculation gives no record, whereas partial_dir_size_result answers with
  // zeros.
  if (!calc.progress) return std::nullopt;
  return progress_record(*key, calc.progress.get());
}

// The key is used as given, so it must already be normalized; pinning and path lookups normalize
// theirs and would otherwise miss it.
DirSizeRegistration register_dir_size_calculation(const std::string& key, Timeout timeout, bool use_cache,
                                                  bool require_pin, bool track_progress) {
  DirSizeRegistration out;
  PinTable& pin_table = pins();
  ActiveTable& active_table = active();
  {
    MutexLock pin_lock(&pin_table.mutex);
    MutexLock active_lock(&active_table.mutex);
    if (require_pin) {
      auto pin = pin_table.counts.find(key);
      if (pin == pin_table.counts.end() || pin->second < 1) return out;
    }
    if (auto it = active_table.calculations.find(key); it != active_table.calculations.end()) {
      const ActiveDirSizeCalculation& calc = it->second;
      // With a 2 s calculation running, a cached request for 2 s joins, while one for 3 s or
      // without a time-out only observes. Both get the slot, but neither gets the cancel flag.
      bool joinable = !calc.cancel->load() && use_cache && calc.timeout == timeout;
      out.kind = joinable ? DirSizeRegistration::Kind::kJoined : DirSizeRegistration::Kind::kObserving;
      out.id = calc.id;
      out.slot = calc.slot;
      return out;
    }
    ActiveDirSizeCalculation calc;
    calc.timeout = timeout;
    calc.cancel = std::make_shared<std::atomic<bool>>(false);
    calc.slot = std::make_shared<DirSizeResultSlot>();
    calc.id = g_next_calculation_id.fetch_add(1);
    if (track_progress) calc.progress = std::make_shared<DirSizeProgressCounters>();
    calc.require_pin = require_pin;
    out.kind = DirSizeRegistration::Kind::kStarted;
    out.id = calc.id;
    out.slot = calc.slot;
    out.cancel = calc.cancel;
    out.progress = calc.progress;
    active_table.calculations.insert_or_assign(key, std::move(calc));
  }
  // The entry was added under the active lock, so the progress thread either sees it when checking
  // or is already waiting and gets this wake-up.
  if (out.progress) active_table.registered.notify_all();
  return out;
}

bool is_dir_size_pinned(std::string_view key) {
  PinTable& table = pins();
  MutexLock lock(&table.mutex);
  auto it = table.counts.find(std::string(key));
  return it != table.counts.end() && it->second >= 1;
}

bool is_dir_size_active(std::string_view path) {
  ActiveTable& table = active();
  MutexLock lock(&table.mutex);
  return find_active_key_locked(table, path).has_value();
}

DirSizeResult partial_dir_size_result(std::string_view path) {
  ActiveTable& table = active();
  MutexLock lock(&table.mutex);
  std::optional<std::string> key = find_active_key_locked(table, path);
  const DirSizeProgressCounters* progress = key ? table.calculations.at(*key).progress.get() : nullptr;
  return progress_record(std::string(path), progress);
}

// Frees the key while the cancelled job may still be winding down, so a new calculation can start
// there. The old job later searches by its own id and cannot erase the newcomer.
bool remove_cancelled_calculation(std::string_view path) {
  ActiveTable& table = active();
  MutexLock lock(&table.mutex);
  std::optional<std::string> key = find_active_key_locked(table, path);
  if (!key) return false;
  auto it = table.calculations.find(*key);
  if (!it->second.cancel->load()) return false;
  table.calculations.erase(it);
  return true;
}

// The callback runs after the locks are released, so it may call back into these functions.
// Publishing comes last and happens even if the callback throws or the entry was already gone, so
// waiters always wake, and only after the callback has returned.
void remove_active_calculation(const FinishingCalculation& job, DirSizeResult result) {
  bool found = false;
  {
    ActiveTable& table = active();
    MutexLock lock(&table.mutex);
    if (std::optional<std::string> key = find_calculation_key_locked(table, job.path, job.id)) {
      table.calculations.erase(*key);
      found = true;
    }
    // The active lock is still held, so no path lookup can run between finding the table empty and
    // clearing the aliases.
    if (table.calculations.empty()) {
      AliasTable& alias_table = aliases();
      MutexLock alias_lock(&alias_table.mutex);
      alias_table.aliases.clear();
    }
  }
  if (found && !job.cancel->load() && result.status == DirSizeStatus::kComplete && job.on_complete &&
      *job.on_complete) {
    try {
      (*job.on_complete)(result);
    } catch (...) {
      // A failed emission is ignored.
    }
  }
  job.slot->publish(std::move(result));
}

std::optional<std::string> find_calculation_key(std::string_view path, uint64_t id) {
  ActiveTable& table = active();
  MutexLock lock(&table.mutex);
  return find_calculation_key_locked(table, path, id);
}

std::optional<std::string> find_active_calculation_key(std::string_view path) {
  ActiveTable& table = active();
  MutexLock lock(&table.mutex);
  return find_active_key_locked(table, path);
}

// With a -> b and b -> c stored, a resolves to c; a key without an alias comes back merely
// normalized. The alias lock is taken here, so the caller must not hold it.
std::string resolve_dir_size_alias(std::string_view path) {
  std::string key = normalize_dir_size_path(path);
  AliasTable& table = aliases();
  MutexLock lock(&table.mutex);
  for (int step = 0; step < kMaxAliasSteps; ++step) {
    auto it = table.aliases.find(key);
    if (it == table.aliases.end() || it->second == key) break;
    key = it->second;
  }
  return key;
}

// Only the first call's sink is used, and whatever it refers to must stay valid for the rest of
// the process. Exceptions are caught inside the once-block; one that escaped would leave the flag
// unset and let a later call try again.
void start_dir_size_progress_thread(EventSink sink) {
  static std::once_flag once;
  std::call_once(once, [&] {
    try {
      // Detached: one thread for the life of the process, idle while no calculation reports.
      std::thread([sink = std::move(sink)] {
        platform::set_current_thread_name("dir-size-progress");
        emit_dir_size_progress(sink);
      }).detach();
    } catch (...) {
      // A thread that cannot start is dropped; no further attempt.
    }
  });
}

}  // namespace nolvo::dir_size
