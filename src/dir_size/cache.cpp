/*
 * Keeps computed directory sizes in one process-wide, mutex-guarded LRU table and decides whether
 * a stored size can still answer a request. A lookup copies the entry out under the lock, then
 * checks its age, the folder's modification time and its status without holding it. Storing,
 * clearing, invalidating and remapping change the table under the same lock. Time comes from a
 * replaceable clock function, which ScopedWallClock swaps for its own lifetime.
 */
#include "src/dir_size/cache.hpp"

#include <atomic>
#include <chrono>
#include <list>
#include <unordered_map>

#include "base/mutex.hpp"
#include "platform/fs.hpp"
#include "base/no_destructor.hpp"
#include "src/dir_size/internal/path_key.hpp"
#include "src/dir_size/registry.hpp"

namespace nolvo::dir_size {
namespace {

int64_t system_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Atomic because one thread may swap the clock while others read it.
std::atomic<ScopedWallClock::Now> g_now{&system_seconds};

// Least-recently-used map of key to entry; the front of `order` is the most recent.
class LruCache {
 public:
  using Order = std::list<std::pair<std::string, DirSizeCacheEntry>>;

  // Splicing relinks the node without copying it, and the iterator held in `index_` stays valid.
  // The entry is returned by value, so it can be used after the table's lock is released.
  std::optional<DirSizeCacheEntry> touch(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  // Unlike touch, leaves the recency order alone.
  std::optional<DirSizeCacheEntry> peek(const std::string& key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second->second;
  }

  void put(const std::string& key, const DirSizeCacheEntry& entry) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = entry;
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    if (order_.size() >= kDirSizeCacheCapacity) {
      // The index goes first, because the key it is erased by lives in the list node that pop_back
      // destroys.
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, entry);
    index_.emplace(key, order_.begin());
  }

  std::optional<DirSizeCacheEntry> take(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // Copied before the node is erased; the node in turn goes before the index slot that holds its
    // iterator.
    DirSizeCacheEntry entry = it->second->second;
    order_.erase(it->second);
    index_.erase(it);
    return entry;
  }

  // Returns copies, most recent first, so callers can take and put entries while walking the
  // result.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const auto& [key, entry] : order_) out.push_back(key);
    return out;
  }

  void clear() {
    index_.clear();
    order_.clear();
  }

 private:
  Order order_;
  // Holds exactly the keys in `order_`, each pointing at its node; every change must update both.
  std::unordered_map<std::string, Order::iterator> index_;
};

struct CacheTable {
  Mutex mutex;  // guards `lru`; never held with another table's lock
  LruCache lru NOLVO_GUARDED_BY(mutex);
};

CacheTable& cache_table() {
  static NoDestructor<CacheTable> table;
  return table.get();
}

// Whether a Partial entry made under `stored` answers a request under `requested`.
bool partial_fits(const Timeout& requested, const Timeout& stored) {
  // With 5 stored, a request for 3 fits and one for 10 does not, since a longer run might have
  // counted more. If either timeout is unset, the partial entry does not fit.
  return requested && stored && *requested <= *stored;
}

}  // namespace

int64_t wall_clock_seconds() { return g_now.load()(); }

// A clock before 1970 gives 0 rather than wrapping to a huge unsigned value.
uint64_t cache_timestamp() {
  int64_t now = wall_clock_seconds();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

// The swap affects all threads. Nested instances must end in reverse order, as scopes do, for each
// to restore the right clock.
ScopedWallClock::ScopedWallClock(Now now) : previous_(g_now.exchange(now)) {}
ScopedWallClock::~ScopedWallClock() { g_now.store(previous_); }

std::optional<DirSizeResult> lookup_dir_size_cache(std::string_view path, Timeout timeout) {
  std::string key = normalize_dir_size_path(path);
  std::optional<DirSizeCacheEntry> entry;
  {
    CacheTable& table = cache_table();
    MutexLock lock(&table.mutex);
    // Counts as a use even if a check below then turns the entry down; such an entry stays in the
    // table.
    entry = table.lru.touch(key);
  }
  if (!entry) return std::nullopt;

  int64_t now = wall_clock_seconds();
  // A negative clock skips the age check. An entry exactly at the maximum age still passes.
  if (now >= 0) {
    int64_t age = now - static_cast<int64_t>(entry->cached_at);
    if (age > kDirSizeCacheMaxAgeSeconds) return std::nullopt;
  }

  // If the metadata cannot be read, or the time is before 1970, this check is skipped and the
  // entry may still answer.
  if (auto meta = platform::fs().metadata(path, platform::Follow::kYes); meta && meta->modified.seconds >= 0) {
    // Brings both parts to milliseconds: 12 s and 345,678,901 ns give 12,345.
    uint64_t modified_ms = static_cast<uint64_t>(meta->modified.seconds) * 1000 + meta->modified.nanoseconds / 1'000'000;
    if (modified_ms > entry->folder_modified_ms) return std::nullopt;
  }

  bool hit = entry->status == DirSizeStatus::kComplete ||
             (entry->status == DirSizeStatus::kPartial && partial_fits(timeout, entry->timeout));
  if (!hit) return std::nullopt;

  DirSizeResult r;
  r.path = std::move(key);
  r.size = entry->size;
  r.status = entry->status;
  r.file_count = entry->file_count;
  r.dir_count = entry->dir_count;
  r.skipped_count = entry->skipped_count;
  return r;
}

void store_dir_size_cache(std::string_view path, const DirSizeCacheEntry& entry) {
  std::string key = resolve_dir_size_alias(path);
  CacheTable& table = cache_table();
  MutexLock lock(&table.mutex);
  table.lru.put(key, entry);
}

void clear_dir_size_cache() {
  CacheTable& table = cache_table();
  MutexLock lock(&table.mutex);
  table.lru.clear();
}

void invalidate_dir_size_cache(const std::vector<std::string>& paths) {
  CacheTable& table = cache_table();
  MutexLock lock(&table.mutex);
  for (const std::string& path : paths) {
    std::string key = normalize_dir_size_path(path);
    table.lru.take(key);
    // The trailing slash limits the match to descendants: key "/a/b" drops "/a/b/c" but keeps
    // "/a/bc". A key already ending in a slash is used as it is.
    std::string prefix = key.ends_with('/') ? key : key + "/";
    for (const std::string& other : table.lru.keys()) {
      if (other.starts_with(prefix)) table.lru.take(other);
    }
  }
}

std::vector<std::pair<std::string, std::string>> remap_dir_size_cache_keys(std::string_view old_path,
                                                                           std::string_view new_path) {
  std::vector<std::pair<std::string, std::string>> moved;
  CacheTable& table = cache_table();
  MutexLock lock(&table.mutex);
  for (const std::string& key : table.lru.keys()) {
    std::optional<std::string> new_key = remap_dir_size_key(key, old_path, new_path);
    // Skips keys the remap does not apply to, and those it leaves unchanged.
    if (!new_key || *new_key == key) continue;
    if (auto entry = table.lru.take(key)) {
      // An entry already stored under the new key is overwritten. The new key is moved into
      // `moved` only after this use.
      table.lru.put(*new_key, *entry);
      moved.emplace_back(key, std::move(*new_key));
    }
  }
  return moved;
}

// Expects the key in its stored form, as no normalising is done, and applies no freshness checks.
std::optional<DirSizeCacheEntry> peek_dir_size_cache(std::string_view key) {
  CacheTable& table = cache_table();
  MutexLock lock(&table.mutex);
  return table.lru.peek(std::string(key));
}

}  // namespace nolvo::dir_size
