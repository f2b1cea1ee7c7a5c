#include "src/file_operations/internal/copy_pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.hpp"

namespace nolvo::file_operations {

namespace {

// Copies of one group run on one thread, in order: files created side by side in one folder
// contend for that folder's lock, so threads gain only across folders.
constexpr size_t kBatchFiles = 128;
// Small-file copies are bound by the file system's per-file work; more threads gain little.
constexpr size_t kMaxHelpers = 4;

struct Item {
  std::string source;
  std::string target;
  CopyPipeline::Finish finish;
  std::optional<platform::SysResult<uint64_t>> result;
  bool done = false;  // `result` is final
};

struct Batch {
  std::vector<Item> items;
  bool claimed = false;    // taken by a helper, or by the starting thread (`by_starter`)
  bool by_starter = false;  // its copies run one at a time inside finish_oldest
  size_t copied = 0;       // items run by the starting thread (starting thread only)
  size_t finished = 0;     // items whose Finish ran (starting thread only)
};

}  // namespace

struct CopyPipeline::Shared {
  CancelFlag cancel = current_cancel_flag();
  RetrySleep retry_sleep = current_retry_sleep();
  size_t max_helpers = std::min(platform::usable_cpu_count(), kMaxHelpers);
  // Batches started and not finished, at most: bounds memory and the work done past a cancel.
  size_t max_batches = 2 * kMaxHelpers + 1;

  std::mutex mu;                 // guards queue, closing, every batch's claimed and every item's done
  std::condition_variable work;  // a batch was queued, or closing
  std::condition_variable done;  // an item was done
  std::deque<Batch*> queue;      // sealed and not claimed yet, oldest first
  bool closing = false;

  // Touched by the starting thread only.
  std::deque<std::unique_ptr<Batch>> started;  // not finished yet, oldest first
  bool open = false;                           // the newest batch still takes copies
  std::vector<std::thread> helpers;

  void help() {
    install_cancel_flag(cancel);
    ScopedRetrySleep sleep(retry_sleep);
    std::unique_lock lock(mu);
    for (;;) {
      work.wait(lock, [&] { return closing || !queue.empty(); });
      if (queue.empty()) break;
      Batch* batch = queue.front();
      queue.pop_front();
      batch->claimed = true;
      lock.unlock();
      for (Item& item : batch->items) run(item);
      lock.lock();
    }
    clear_cancel_flag();
  }

  // Each copy is handed back as soon as it ends, so that a batch of large files reports its
  // files one by one and not all at its end.
  void run(Item& item) {
    platform::SysResult<uint64_t> result = copy_file_with_retry(item.source, item.target);
    std::lock_guard lock(mu);
    item.result = std::move(result);
    item.done = true;
    done.notify_one();
  }

  void seal() {
    if (!open) return;
    open = false;
    size_t queued;
    {
      std::lock_guard lock(mu);
      queue.push_back(started.back().get());
      queued = queue.size();
    }
    if (helpers.size() < max_helpers && helpers.size() < queued + 1) {
      try {
        helpers.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        max_helpers = helpers.size();  // no more threads: the starting thread copies instead
      }
    }
    work.notify_one();
  }
};

CopyPipeline::CopyPipeline() : shared_(std::make_shared<Shared>()) {}

CopyPipeline::~CopyPipeline() {
  drain();
  {
    std::lock_guard lock(shared_->mu);
    shared_->closing = true;
  }
  shared_->work.notify_all();
  for (std::thread& t : shared_->helpers) t.join();
}

void CopyPipeline::start(std::string source, std::string target, Finish finish) {
  Shared& s = *shared_;
  if (!s.open) {
    while (s.started.size() >= s.max_batches) finish_oldest();
    s.started.push_back(std::make_unique<Batch>());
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
  std::unique_lock lock(s.mu);
  if (!batch.claimed) {
    // No helper took it (none could start, or all are busy): this thread copies it. Being the
    // oldest unfinished batch, it is the front of the queue.
    s.queue.pop_front();
    batch.claimed = true;
    batch.by_starter = true;
  }
  if (batch.by_starter && batch.copied == batch.finished) {
    lock.unlock();
    ++batch.copied;
    s.run(item);
    lock.lock();
  }
  s.done.wait(lock, [&] { return item.done; });
  lock.unlock();
  finish_front();
}

void CopyPipeline::finish_ready() {
  Shared& s = *shared_;
  while (!s.started.empty()) {
    Batch& batch = *s.started.front();
    {
      std::lock_guard lock(s.mu);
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
