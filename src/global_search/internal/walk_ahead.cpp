#include "src/global_search/internal/walk_ahead.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/mutex.hpp"

namespace nolvo::global_search {
namespace {

constexpr size_t kWorkers = 3;
constexpr size_t kBatchItems = 256;
// Bounds on what waits for the reader: batches per stretch, batches in all (the stretch being read
// may pass this one, so its producer never waits for a later one), stretches.
constexpr size_t kMaxBatches = 32;
constexpr size_t kMaxQueued = 128;
constexpr size_t kMaxStretches = 64;

bool walk_cancelled(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

}  // namespace

// One producer's part of the output: a run of the root's own entries, or everything below one
// folder directly in the root (`folder` set).
struct WalkAhead::Stretch {
  std::string folder;
  std::deque<Batch> batches;
  bool done = false;
};

WalkAhead::WalkAhead(const std::string& root, const platform::TreeWalkOptions& options,
                     platform::TreeWalkFilter filter, const std::atomic<bool>* cancel)
    : root_(root), options_(options), filter_(std::move(filter)), cancel_(cancel) {
  // Splitting needs a second level to walk, the first level's folders yielded and a folder to
  // spare for each worker beside the root's own.
  size_t wanted = 0;
  if (options_.max_depth > 1 && options_.min_depth <= 1 && options_.max_open_dirs > 1) {
    wanted = std::min(kWorkers, options_.max_open_dirs - 1);
  }
  // Workers first, so their number is settled before the root's walker decides on splitting;
  // a worker that cannot be started leaves its share to the others.
  try {
    while (threads_.size() < wanted) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  }
  workers_ = threads_.size();
  try {
    threads_.emplace_back([this] { walk_root(); });
  } catch (const std::system_error&) {
    stop_and_join();
    throw;
  }
}

WalkAhead::~WalkAhead() { stop_and_join(); }

void WalkAhead::stop_and_join() {
  {
    MutexLock lock(&mu_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WalkAhead::next_batch(Batch& out) {
  MutexLock lock(&mu_);
  for (;;) {
    if (!stretches_.empty()) {
      Stretch& head = *stretches_.front();
      if (!head.batches.empty()) {
        out = std::move(head.batches.front());
        head.batches.pop_front();
        --queued_;
        lock.unlock();
        changed_.notify_all();
        return true;
      }
      if (head.done) {
        stretches_.pop_front();
        changed_.notify_all();
        continue;
      }
    } else if (root_done_) {
      return false;
    }
    changed_.wait(lock);
  }
}

// Appends a new stretch once there is room; null when stopped.
std::shared_ptr<WalkAhead::Stretch> WalkAhead::open_stretch(std::string folder) {
  auto stretch = std::make_shared<Stretch>();
  stretch->folder = std::move(folder);
  MutexLock lock(&mu_);
  while (!stop_ && stretches_.size() >= kMaxStretches) changed_.wait(lock);
  if (stop_) return nullptr;
  stretches_.push_back(stretch);
  if (!stretch->folder.empty()) to_walk_.push_back(stretch);
  lock.unlock();
  changed_.notify_all();
  return stretch;
}

// Queues `batch` (leaving it empty) once there is room; false when stopped.
bool WalkAhead::put(Stretch& stretch, Batch& batch) {
  if (batch.empty()) return true;
  MutexLock lock(&mu_);
  for (;;) {
    const bool is_head = !stretches_.empty() && stretches_.front().get() == &stretch;
    if (stop_ || (stretch.batches.size() < kMaxBatches && (queued_ < kMaxQueued || is_head))) break;
    changed_.wait(lock);
  }
  if (stop_) return false;
  stretch.batches.push_back(std::exchange(batch, {}));
  ++queued_;
  lock.unlock();
  changed_.notify_all();
  return true;
}

void WalkAhead::close(Stretch& stretch) {
  {
    MutexLock lock(&mu_);
    stretch.done = true;
  }
  changed_.notify_all();
}

void WalkAhead::walk_root() {
  platform::TreeWalkOptions top = options_;
  const bool split = workers_ > 0;
  if (split) {
    top.max_depth = 1;
    top.max_open_dirs = 1;
  }
  platform::TreeWalker walker(root_, top, filter_);
  std::shared_ptr<Stretch> current = open_stretch({});
  Batch batch;
  platform::TreeWalkItem item;
  while (current && walker.next(item)) {
    if (walk_cancelled(cancel_)) break;
    // The single walker would enter exactly these folders, right after yielding them.
    const bool enter = split && item.depth == 1 && !item.error && item.metadata.is_dir();
    std::string folder = enter ? item.path : std::string();
    batch.push_back(std::move(item));
    if (!enter && batch.size() < kBatchItems) continue;
    if (!put(*current, batch)) break;
    if (!enter) continue;
    close(*current);
    current = open_stretch(std::move(folder)) ? open_stretch({}) : nullptr;
  }
  if (current) {
    put(*current, batch);
    close(*current);
  }
  {
    MutexLock lock(&mu_);
    root_done_ = true;
  }
  changed_.notify_all();
}

void WalkAhead::work() {
  for (;;) {
    std::shared_ptr<Stretch> stretch;
    {
      MutexLock lock(&mu_);
      while (!stop_ && to_walk_.empty() && !root_done_) changed_.wait(lock);
      if (stop_ || to_walk_.empty()) return;
      stretch = std::move(to_walk_.front());
      to_walk_.pop_front();
    }
    walk_folder(*stretch);
    close(*stretch);
  }
}

// Everything below a folder directly in the root, as the single walker would yield it.
void WalkAhead::walk_folder(Stretch& stretch) {
  platform::TreeWalkOptions below = options_;
  below.min_depth = std::max<size_t>(options_.min_depth, 2) - 1;
  below.max_depth = options_.max_depth - 1;
  below.max_open_dirs = std::max<size_t>((options_.max_open_dirs - 1) / workers_, 1);
  below.filter_root = false;
  platform::TreeWalker walker(stretch.folder, below, filter_);
  Batch batch;
  platform::TreeWalkItem item;
  while (walker.next(item)) {
    if (walk_cancelled(cancel_)) break;
    item.depth += 1;
    batch.push_back(std::move(item));
    if (batch.size() == kBatchItems && !put(stretch, batch)) return;
  }
  put(stretch, batch);
}

}  // namespace nolvo::global_search
