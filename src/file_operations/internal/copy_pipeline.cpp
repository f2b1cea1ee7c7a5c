#include "src/file_operations/internal/copy_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.hpp"
#include "platform/thread.hpp"

namespace nolvo::file_operations {

namespace {

// Copies of one group run on one thread, in order: files created side by side in one folder
// contend for that folder's lock, so threads gain only across folders.
constexpr size_t kBatchFiles = 128;
// Small-file copies are bound by the file system's per-file work; more threads gain little.
constexpr size_t kMaxHelpers = 4;
// A copy this large costs its data more than its folder's lock: once one of a group ends this
// large, the rest of the group may run on several threads, so that a folder of large files is
// copied, and reported, in about the order of the walk and not one group after another.
constexpr uint64_t kLargeCopyBytes = uint64_t{1} << 20;
// Small copies that end together wake the starting thread once per this many.
constexpr size_t kWakeEvery = 32;
// A copy that took this long is reported at once, even a small one (a slow disk or network).
constexpr std::chrono::milliseconds kSlowCopy{20};

struct Item {
  std::string source;
  std::string target;
  CopyPipeline::Finish finish;
  std::optional<platform::SysResult<uint64_t>> result;
  bool done = false;  // `result` is final
};

// A thread may touch a batch only while it holds the lock, or while an item it took is not done:
// the starting thread frees a batch once it has seen all its items done.
struct Batch {
  explicit Batch(uint64_t n) : number(n) {}
  const uint64_t number;  // in start order
  std::vector<Item> items;
  // Guarded by Shared::mu.
  size_t next = 0;          // the first item no thread has taken
  bool claimed = false;     // a thread runs its items: a helper, or the starting thread (`by_starter`)
  bool by_starter = false;  // its copies run one at a time inside finish_oldest
  bool shared = false;      // its copies proved large: any helper may take its items
  // Touched by the starting thread only.
  size_t finished = 0;  // items whose Finish ran
};

}  // namespace

struct CopyPipeline::Shared {
  CancelFlag cancel = current_cancel_flag();
  RetrySleep retry_sleep = current_retry_sleep();
  size_t max_helpers = std::min(platform::usable_cpu_count(), kMaxHelpers);
  // Batches started and not finished, at most: bounds memory and the work done past a cancel.
  size_t max_batches = 2 * kMaxHelpers + 1;

  Mutex mu;                 // guards queue, closing, the batch fields so marked and every item's done
  CondVar work;  // a batch was queued, or closing
  CondVar done;  // an item was done
  // Sealed batches with items to take, oldest first: unclaimed ones and shared ones.
  std::deque<Batch*> queue NOLVO_GUARDED_BY(mu);
  bool closing NOLVO_GUARDED_BY(mu) = false;

  // Touched by the starting thread only.
  std::deque<std::unique_ptr<Batch>> started;  // not finished yet, oldest first
  uint64_t batches = 0;                        // made so far
  bool open = false;                           // the newest batch still takes copies
  std::vector<std::thread> helpers;

  void help() {
    install_cancel_flag(cancel);
    ScopedRetrySleep sleep(retry_sleep);
    MutexLock lock(&mu);
    Batch* own = nullptr;  // the batch this thread claimed, while it has items left
    for (;;) {
      // The lock was held since this thread's last item was done: `own` is still there.
      if (own && own->next == own->items.size()) own = nullptr;  // other helpers took the rest
      Batch* from = own;
      if (!from) {
        while (!closing && queue.empty()) work.wait(lock);
        if (queue.empty()) break;
        from = queue.front();
        if (!from->shared) {
          queue.pop_front();
          from->claimed = true;
          own = from;
        }
      }
      Item& item = take(*from);
      const bool last = &item == &from->items.back();
      const bool every = (&item - from->items.data()) % kWakeEvery == kWakeEvery - 1;
      lock.unlock();
      const auto began = std::chrono::steady_clock::now();
      platform::SysResult<uint64_t> result = copy_file_with_retry(item.source, item.target);
      const bool slow = std::chrono::steady_clock::now() - began >= kSlowCopy;
      lock.lock();
      bool large = result && *result >= kLargeCopyBytes;
      item.result = std::move(result);
      item.done = true;
      // The starting thread waits for the oldest copy. Waking it for each small one would cost
      // more than the copy: it is woken at the last of a group (which ends last, one thread
      // running the group) and every so many, and at once for copies worth a report of their own.
      if (last || every || large || slow || from->shared) done.notify_one();
      if (large && own == from && !from->shared && from->next < from->items.size()) share(*from);
    }
    clear_cancel_flag();
  }

  // Takes the next item of `batch`, which has one left; a shared batch leaves the queue with its
  // last.
  Item& take(Batch& batch) NOLVO_REQUIRES(mu) {
    Item& item = batch.items[batch.next++];
    if (batch.shared && batch.next == batch.items.size()) std::erase(queue, &batch);
    return item;
  }

  // Opens the rest of the claimed `batch` to every helper, before the unclaimed batches, which
  // are newer. Requires: an item of `batch` left.
  void share(Batch& batch) NOLVO_REQUIRES(mu) {
    batch.shared = true;
    auto at = std::find_if(queue.begin(), queue.end(), [&](const Batch* b) { return b->number > batch.number; });
    queue.insert(at, &batch);
    work.notify_all();
  }

  // One more helper, up to the bound.
  void add_helper() {
    if (helpers.size() >= max_helpers) return;
    try {
      helpers.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      max_helpers = helpers.size();  // no more threads: the starting thread copies instead
    }
  }

  void seal() {
    if (!open) return;
    open = false;
    size_t queued;
    {
      MutexLock lock(&mu);
      queue.push_back(started.back().get());
      queued = queue.size();
    }
    if (helpers.size() < queued + 1) add_helper();
    work.notify_one();
  }
};

CopyPipeline::CopyPipeline() : shared_(std::make_shared<Shared>()) {}

CopyPipeline::~CopyPipeline() {
  drain();
  {
    MutexLock lock(&shared_->mu);
    shared_->closing = true;
  }
  shared_->work.notify_all();
  for (std::thread& t : shared_->helpers) t.join();
}

void CopyPipeline::start(std::string source, std::string target, Finish finish) {
  Shared& s = *shared_;
  if (!s.open) {
    while (s.started.size() >= s.max_batches) finish_oldest();
    s.started.push_back(std::make_unique<Batch>(s.batches++));
    s.open = true;
  }
  Batch& batch = *s.started.back();
  batch.items.push_back(Item{std::move(source), std::move(target), std::move(finish), std::nullopt});
  if (batch.items.size() >= kBatchFiles) s.seal();
  finish_ready();
}

void CopyPipeline::end_group() { shared_->seal(); }

void CopyPipeline::drain() {
  shared_->seal();
  while (!shared_->started.empty()) finish_oldest();
}

bool CopyPipeline::idle() const { return shared_->started.empty(); }

void CopyPipeline::finish_oldest() {
  Shared& s = *shared_;
  if (s.started.size() == 1) s.seal();
  Batch& batch = *s.started.front();
  Item& item = batch.items[batch.finished];
  MutexLock lock(&s.mu);
  if (!batch.claimed) {
    // No helper took it (none could start, or all are busy): this thread copies it. Being the
    // oldest unfinished batch, it is the front of the queue.
    s.queue.pop_front();
    batch.claimed = true;
    batch.by_starter = true;
  }
  if (batch.by_starter && batch.next == batch.finished) {
    Item& taken = s.take(batch);
    lock.unlock();
    platform::SysResult<uint64_t> result = copy_file_with_retry(taken.source, taken.target);
    lock.lock();
    bool large = result && *result >= kLargeCopyBytes;
    taken.result = std::move(result);
    taken.done = true;
    if (large && batch.next < batch.items.size()) {
      // This thread would copy the rest one by one, reporting in between: helpers take it.
      batch.by_starter = false;
      s.share(batch);
    }
  }
  if (!item.done && batch.shared && batch.next < batch.items.size() && s.helpers.size() < s.max_helpers) {
    lock.unlock();
    s.add_helper();  // more hands for a group of large files
    lock.lock();
  }
  while (!item.done) s.done.wait(lock);
  lock.unlock();
  finish_front();
}

void CopyPipeline::finish_ready() {
  Shared& s = *shared_;
  while (!s.started.empty()) {
    Batch& batch = *s.started.front();
    {
      MutexLock lock(&s.mu);
      if (!batch.items[batch.finished].done) return;
    }
    finish_front();
  }
}

void CopyPipeline::finish_front() {
  Shared& s = *shared_;
  Batch& batch = *s.started.front();
  Item& item = batch.items[batch.finished];
  item.finish(*item.result);
  if (++batch.finished == batch.items.size()) s.started.pop_front();
}

}  // namespace nolvo::file_operations
