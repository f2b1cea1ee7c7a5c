/*
 * Counts a folder tree with the calling thread and a process-wide set of helpers working on one
 * queue per walk. `walk_dir_size` scans the root itself, queues its subfolders, lists the walk for
 * the helpers and then takes folders like they do until the queue is empty and no scan is running.
 * Each scan books its counts on the whole walk and on the subtree of the root it belongs to, and
 * the thread that finishes a subtree's last folder caches it. Where both locks are needed, the
 * helper list's comes before the queue's.
 */
#include "src/dir_size/walk.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/dir_walk.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"
#include "src/dir_size/cache.hpp"
#include "src/dir_size/internal/network_path.hpp"
#include "base/no_destructor.hpp"
#include "src/dir_size/internal/path_key.hpp"

namespace nolvo::dir_size {
namespace {

using Clock = std::chrono::steady_clock;
using platform::WalkEntry;
using platform::WalkEntryKind;

constexpr uint64_t kCheckEvery = 64;
// Setting the cancel flag wakes nobody, so this bounds how long the calling thread sleeps before
// it looks at the flag and the deadline again.
constexpr auto kQueueWait = std::chrono::milliseconds(20);
constexpr auto kHelperWait = std::chrono::milliseconds(10);

std::atomic<uint64_t> g_walk_count{0};
std::atomic<uint64_t> g_next_walk_id{1};

// The running count of one subfolder of the root and its subtree.
struct SubtreeTally {
  std::string path;  // key form
  uint64_t modified_ms = 0;
  std::atomic<uint64_t> bytes{0}, files{0}, folders{0}, skipped{0};
  std::atomic<int64_t> pending{1};  // folders of the subtree queued or being scanned
};

struct PendingDir {
  std::string path;
  size_t subtree = 0;  // index into DirSizeWalk::subtrees
};

struct Counts {
  uint64_t bytes = 0, files = 0, folders = 0, skipped = 0;
};

// Held by shared_ptr because a helper may still be leaving a scan, or hold a copy of the walk
// list, when `walk_dir_size` returns.
struct DirSizeWalk {
  std::optional<Clock::time_point> deadline;
  uint64_t walk_id = 0;
  CancelFlag cancel;
  std::atomic<uint64_t> bytes{0}, files{0}, folders{0}, skipped{0};
  std::vector<SubtreeTally> subtrees;  // set once, before any folder is queued
  std::shared_ptr<DirSizeProgressCounters> progress;
  bool helpers_allowed = false;
  // Stays set once a thread has set it during the walk; helpers pass over such a walk.
  std::atomic<bool> stop{false};
  std::atomic<bool> timed_out{false};

  std::mutex queue_mutex;  // guards `queue` and `scanning`; taken after the helper-list lock
  std::condition_variable queue_changed;
  std::vector<PendingDir> queue;  // taken from the back: depth first
  size_t scanning = 0;

  bool deadline_passed() const { return deadline && Clock::now() > *deadline; }

  // True when the walk must end; sets stop (and timed out for the deadline).
  bool must_stop() {
    // Does not read `cancel`: the calling thread copies that flag into `stop`, whereas the
    // deadline can be noticed by whichever thread gets here first.
    if (stop.load()) return true;
    if (deadline_passed()) {
      timed_out.store(true);
      stop.store(true);
      return true;
    }
    return false;
  }

  void add_totals(const Counts& c) {
    bytes.fetch_add(c.bytes);
    files.fetch_add(c.files);
    folders.fetch_add(c.folders);
    skipped.fetch_add(c.skipped);
    if (progress) {
      progress->bytes.store(bytes.load(), std::memory_order_relaxed);
      progress->files.store(files.load(), std::memory_order_relaxed);
      progress->folders.store(folders.load(), std::memory_order_relaxed);
    }
  }
};

// The walk helpers' shared list.
struct HelperList {
  std::mutex mutex;  // guards `walks`; taken before any walk's queue lock
  std::condition_variable changed;
  std::vector<std::shared_ptr<DirSizeWalk>> walks;
};

HelperList& helper_list() {
  // Never destroyed, because the detached helpers may still be using the lock and the list while
  // the process exits.
  static NoDestructor<HelperList> list;
  return list.get();
}

std::string child_path(std::string_view parent, std::string_view name) {
  std::string out(parent);
  // A parent that ends in a slash gets no second one: "/" and "etc" give "/etc".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

uint64_t to_ms(const platform::FileTime& t) {
  // The result is unsigned, so a negative time would otherwise turn into a huge number.
  if (t.seconds < 0) return 0;
  return static_cast<uint64_t>(t.seconds) * 1000 + t.nanoseconds / 1'000'000;
}

uint64_t modified_ms_of(const std::string& path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  return meta ? to_ms(meta->modified) : 0;
}

// Notifies without taking the list lock, so a helper about to sleep can miss it; the limited wait
// in the worker loop makes up for that.
void wake_helpers() { helper_list().changed.notify_all(); }

// Leaves `entry.timeout` at its default, since a complete count does not depend on a time limit.
void store_complete(std::string_view key, const Counts& c, uint64_t modified_ms) {
  DirSizeCacheEntry entry;
  entry.size = c.bytes;
  entry.file_count = c.files;
  entry.dir_count = c.folders;
  entry.skipped_count = c.skipped;
  entry.cached_at = cache_timestamp();
  entry.folder_modified_ms = modified_ms;
  entry.status = DirSizeStatus::kComplete;
  store_dir_size_cache(key, entry);
}

// To be called only by the thread that brought `pending` to 0; by then every scan of the subtree
// has added its counts.
void store_subtree(const SubtreeTally& tally) {
  store_complete(tally.path, Counts{tally.bytes.load(), tally.files.load(), tally.folders.load(), tally.skipped.load()},
                 tally.modified_ms);
}

// Counts one listing entry; folders go to `subfolders` by name.
void count_entry(const WalkEntry& entry, Counts& counts, std::vector<std::string>& subfolders) {
  switch (entry.kind) {
    case WalkEntryKind::kUnreadable: ++counts.skipped; break;
    case WalkEntryKind::kLink: break;
    case WalkEntryKind::kFile:
      counts.bytes += entry.size;
      ++counts.files;
      break;
    case WalkEntryKind::kDirectory:
      ++counts.folders;
      subfolders.emplace_back(entry.name);
      break;
  }
}

// Scans one folder taken by `take_locked` and must lower `scanning` again on its way out. Counts
// are gathered locally and booked only if the listing was read to its end; an abandoned folder
// leaves `pending` above 0, so its subtree is never cached as complete.
void scan_queued_directory(DirSizeWalk& walk, const PendingDir& dir) {
  std::vector<std::string> subfolders;
  bool finished = false;
  Counts counts;
  if (!walk.must_stop()) {
    auto listing = platform::fs().open_size_listing(dir.path, platform::Follow::kNo);
    if (!listing) {
      // The folder itself was already counted by its parent's scan, so only the skip is added, and
      // the folder is done as far as `pending` goes.
      counts.skipped = 1;
      finished = true;
    } else {
      finished = true;
      WalkEntry entry;
      for (uint64_t taken = 0; listing->next(entry); ++taken) {
        // Entry 0 needs no check, as `must_stop` was asked just before the listing was opened.
        if (taken != 0 && taken % kCheckEvery == 0 && walk.must_stop()) {
          finished = false;  // abandoned: its counts are dropped
          subfolders.clear();
          break;
        }
        count_entry(entry, counts, subfolders);
      }
    }
  }

  std::vector<PendingDir> queued;
  if (finished) {
    SubtreeTally& tally = walk.subtrees[dir.subtree];
    walk.add_totals(counts);
    tally.bytes.fetch_add(counts.bytes);
    tally.files.fetch_add(counts.files);
    tally.folders.fetch_add(counts.folders);
    tally.skipped.fetch_add(counts.skipped);
    // Asked again after the listing: if the walk has to end now, subfolders are dropped and
    // `pending` keeps this folder's share, which keeps the subtree out of the cache. A folder
    // without subfolders loses nothing by the stop and is still booked off.
    if (!walk.must_stop()) {
      // This folder leaves and its subfolders join. With three subfolders a new subtree goes from
      // 1 to 3, and three childless scans of -1 each bring it to 0.
      int64_t delta = static_cast<int64_t>(subfolders.size()) - 1;
      // Must come before the subfolders are queued: another thread could otherwise finish them
      // first and bring the number to 0 too early.
      if (tally.pending.fetch_add(delta) + delta == 0) store_subtree(tally);
      queued.reserve(subfolders.size());
      for (const std::string& name : subfolders) queued.push_back({child_path(dir.path, name), dir.subtree});
    } else if (subfolders.empty()) {
      if (tally.pending.fetch_sub(1) == 1) store_subtree(tally);
    }
  }

  {
    // New folders go in and `scanning` goes down under one lock; in between, the calling thread
    // could see an empty queue with no scan running and end the walk too soon.
    std::lock_guard lock(walk.queue_mutex);
    for (PendingDir& p : queued) walk.queue.push_back(std::move(p));
    --walk.scanning;
  }
  walk.queue_changed.notify_all();
  // The elements were moved from, but `queued` keeps its size, so this still tells whether work
  // was added.
  if (!queued.empty() && walk.helpers_allowed) wake_helpers();
}

// Takes the last queued folder of `walk`, counted as being scanned. Requires: queue lock held.
std::optional<PendingDir> take_locked(DirSizeWalk& walk) {
  if (walk.queue.empty()) return std::nullopt;
  PendingDir dir = std::move(walk.queue.back());
  walk.queue.pop_back();
  ++walk.scanning;
  return dir;
}

[[noreturn]] void run_dir_size_background_worker() {
  platform::lower_current_thread_priority();
  HelperList& list = helper_list();
  std::unique_lock lock(list.mutex);
  for (;;) {
    list.changed.wait(lock, [&] { return !list.walks.empty(); });
    // A copy, since the list may change while the lock is released for a scan; it also keeps the
    // chosen walk alive.
    std::vector<std::shared_ptr<DirSizeWalk>> order = list.walks;
    // Walks with a deadline come first, then older before newer: 3 without a deadline and 5 and 4
    // with one are served as 4, 5, 3.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      if (a->deadline.has_value() != b->deadline.has_value()) return a->deadline.has_value();
      return a->walk_id < b->walk_id;
    });
    bool worked = false;
    for (const std::shared_ptr<DirSizeWalk>& walk : order) {
      if (walk->stop.load()) continue;
      std::optional<PendingDir> dir;
      {
        std::lock_guard queue_lock(walk->queue_mutex);
        dir = take_locked(*walk);
      }
      if (!dir) continue;
      // Released for the scan, which may block for long; other helpers and walks that come or go
      // need this lock.
      lock.unlock();
      scan_queued_directory(*walk, *dir);
      lock.lock();
      worked = true;
      // Starts over after one folder, so a more urgent walk that arrived meanwhile is served next.
      break;
    }
    // The list is not empty here, so the wait at the top of the loop would return at once and the
    // helper would spin.
    if (!worked) list.changed.wait_for(lock, kHelperWait);
  }
}

void start_helpers() {
  static std::once_flag once;
  // Runs once per process, at the first walk that can use helpers. A thread that fails to start is
  // not tried again; even with no helper the calling thread completes the walk alone.
  std::call_once(once, [] {
    size_t count = dir_size_helper_count(static_cast<unsigned>(platform::usable_cpu_count()));
    for (size_t i = 0; i < count; ++i) {
      try {
        // Detached: the helpers live as long as the process; one may be blocked in a dead network
        // mount, which no join could end.
        std::thread([i] {
          platform::set_current_thread_name(fmt::format("dir-size-walk-{}", i));
          run_dir_size_background_worker();
        }).detach();
      } catch (...) {
        // A helper that cannot start is left out.
      }
    }
  });
}

}  // namespace

size_t dir_size_helper_count(unsigned logical_processors) {
  if (logical_processors == 0) return 1;
  return std::max<size_t>(1, std::min<size_t>(4, logical_processors / 4));
}

uint64_t dir_size_walk_count() { return g_walk_count.load(); }

DirSizeResult dir_size_error_result(std::string_view path, std::string message) {
  DirSizeResult r = empty_result(normalize_dir_size_path(path), DirSizeStatus::kError);
  r.error = std::move(message);
  return r;
}

std::string describe_io_error(const platform::SysError& error) {
  if (platform::is_not_found(error)) return "Path does not exist";
  if (error.code == platform::win32::kAccessDenied) return "Access denied";
  return error.to_string();
}

DirSizeResult walk_dir_size(std::string_view path, Timeout timeout, const CancelFlag& cancel,
                            const std::shared_ptr<DirSizeProgressCounters>& progress) {
  // Counted before the root is checked, so walks that end in an error are included.
  g_walk_count.fetch_add(1);
  std::string root(path);
  auto meta = platform::fs().metadata(root, platform::Follow::kYes);
  if (!meta) return dir_size_error_result(path, describe_io_error(meta.error()));
  if (!meta->is_dir()) return dir_size_error_result(path, "Path is not a directory");
  auto listing = platform::fs().open_size_listing(root, platform::Follow::kYes);
  if (!listing) return dir_size_error_result(path, describe_io_error(listing.error()));
  // Read before the listing was opened, so the cached time is never taken after the scan.
  uint64_t root_modified_ms = to_ms(meta->modified);

  std::string key = normalize_dir_size_path(path);
  auto walk = std::make_shared<DirSizeWalk>();
  walk->walk_id = g_next_walk_id.fetch_add(1);
  // On a network path a helper could hang in a dead mount and be lost to the other walks.
  walk->helpers_allowed = !is_network_path(key);
  walk->deadline = deadline_from_now(timeout);
  walk->cancel = cancel;
  walk->progress = progress;
  walk->stop.store(cancel->load());

  // Root scan.
  Counts counts;
  std::vector<std::string> subfolders;
  WalkEntry entry;
  for (uint64_t taken = 0;; ++taken) {
    // Includes entry 0, so a flag already set or a time-out already over ends the scan with
    // nothing counted. A root of 150 entries is checked at 0, 64 and 128.
    if (taken % kCheckEvery == 0) {
      if (cancel->load()) walk->stop.store(true);
      if (walk->must_stop()) break;
    }
    if (!listing->next(entry)) break;
    count_entry(entry, counts, subfolders);
  }
  // Created at full size because the atomics make a tally impossible to move; handing over the
  // whole vector later leaves the elements where they are.
  std::vector<SubtreeTally> subtrees(subfolders.size());
  std::vector<PendingDir> start;
  start.reserve(subfolders.size());
  for (size_t i = 0; i < subfolders.size(); ++i) {
    std::string child = child_path(root, subfolders[i]);
    subtrees[i].path = normalize_dir_size_path(child);
    subtrees[i].modified_ms = modified_ms_of(child);
    start.push_back({std::move(child), i});
  }
  // Unlike a subfolder's, the root's counts are kept even when its listing was cut short.
  walk->add_totals(counts);
  walk->subtrees = std::move(subtrees);
  // Reversed because folders are taken from the back: a, b, c are stored as c, b, a, and a is
  // scanned first. No lock is needed, as no helper knows the walk yet.
  walk->queue.assign(std::make_move_iterator(start.rbegin()), std::make_move_iterator(start.rend()));

  bool with_helpers = walk->helpers_allowed && !walk->queue.empty() && !walk->stop.load();
  if (with_helpers) {
    start_helpers();
    HelperList& list = helper_list();
    {
      std::lock_guard lock(list.mutex);
      list.walks.push_back(walk);
    }
    list.changed.notify_all();
  }

  // Work loop.
  for (;;) {
    if (cancel->load()) walk->stop.store(true);
    bool stopping = walk->must_stop();
    std::unique_lock lock(walk->queue_mutex);
    // Dropping the waiting folders leaves only the running scans to wait for.
    if (stopping) walk->queue.clear();
    if (!stopping) {
      if (std::optional<PendingDir> dir = take_locked(*walk)) {
        lock.unlock();
        scan_queued_directory(*walk, *dir);
        continue;
      }
    }
    // The queue is empty here in both cases, and a running scan is the only thing that could
    // refill it, so 0 means the walk is over and its totals are final.
    if (walk->scanning == 0) break;
    // Gives up the queue lock while asleep, so running scans can report back; whatever ended the
    // wait, the loop checks everything anew.
    walk->queue_changed.wait_for(lock, kQueueWait);
  }

  if (with_helpers) {
    HelperList& list = helper_list();
    std::lock_guard lock(list.mutex);
    std::erase_if(list.walks, [&](const auto& w) { return w->walk_id == walk->walk_id; });
  }

  DirSizeResult r;
  r.path = key;
  r.size = walk->bytes.load();
  r.file_count = walk->files.load();
  r.dir_count = walk->folders.load();
  r.skipped_count = walk->skipped.load();
  // Asked first, so a walk both cancelled and timed out caches nothing under the root. Subtrees
  // finished before that stay cached.
  if (cancel->load()) {
    r.status = DirSizeStatus::kCancelled;
  } else if (walk->timed_out.load()) {
    DirSizeCacheEntry partial{timeout, r.size, r.file_count, r.dir_count, r.skipped_count,
                              cache_timestamp(), root_modified_ms, DirSizeStatus::kPartial};
    store_dir_size_cache(key, partial);
    r.status = DirSizeStatus::kPartial;
  } else if (walk->stop.load()) {
    // Reached when the walk was stopped by a cancel flag that has since been cleared.
    r.status = DirSizeStatus::kCancelled;
  } else {
    store_complete(key, Counts{r.size, r.file_count, r.dir_count, r.skipped_count}, root_modified_ms);
    r.status = DirSizeStatus::kComplete;
  }
  return r;
}

}  // namespace nolvo::dir_size
