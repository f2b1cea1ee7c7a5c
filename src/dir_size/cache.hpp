#pragma once
// The size cache: at most 2000 finished or partial sizes, least recently used first out, used
// while younger than 300 s and while the folder was not modified after its size was taken.
// The cache's lock is never held together with another table's lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/dir_size/internal/result.hpp"

namespace nolvo::dir_size {

inline constexpr size_t kDirSizeCacheCapacity = 2000;
inline constexpr int64_t kDirSizeCacheMaxAgeSeconds = 300;

struct DirSizeCacheEntry {
  Timeout timeout;  // the request time-out of a Partial entry; none for a Complete one
  uint64_t size = 0;
  uint64_t file_count = 0;
  uint64_t dir_count = 0;
  uint64_t skipped_count = 0;
  uint64_t cached_at = 0;           // whole seconds since 1970 (0 before 1970)
  uint64_t folder_modified_ms = 0;  // the folder's modified time when it was walked
  DirSizeStatus status = DirSizeStatus::kComplete;  // Complete or Partial
};

// Whole seconds since 1970 by the clock in force; negative before 1970.
int64_t wall_clock_seconds();
// `wall_clock_seconds()` clamped at 0, for `cached_at`.
uint64_t cache_timestamp();

// Test seam: while alive, wall_clock_seconds() answers `now()`.
class ScopedWallClock {
 public:
  using Now = int64_t (*)();
  explicit ScopedWallClock(Now now);
  ~ScopedWallClock();
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;

 private:
  Now previous_;
};

// The cached size of `path` if it is fresh and fits `timeout`: a Complete entry always, a Partial
// one only when both time-outs exist and `timeout` is not longer than the stored one. A found
// entry becomes the most recently used, hit or not; a miss never removes it.
std::optional<DirSizeResult> lookup_dir_size_cache(std::string_view path, Timeout timeout);

// Stores `entry` under the alias-resolved key of `path`, replacing an entry there.
void store_dir_size_cache(std::string_view path, const DirSizeCacheEntry& entry);

// Empties the cache.
void clear_dir_size_cache();

// Removes the key of each path and every key below it ("{key}/" prefix, bytes compared).
void invalidate_dir_size_cache(const std::vector<std::string>& paths);

// Moves every key under `old_path` to its remapped key; answers the (old, new) key pairs moved.
std::vector<std::pair<std::string, std::string>> remap_dir_size_cache_keys(std::string_view old_path,
                                                                           std::string_view new_path);

// The stored entry of a key exactly, without touching its recency (for tests and diagnostics).
std::optional<DirSizeCacheEntry> peek_dir_size_cache(std::string_view key);

}  // namespace nolvo::dir_size
