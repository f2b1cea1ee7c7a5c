#include "runtime/parallel_for.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/thread.hpp"
#include "runtime/runtime.hpp"

namespace nolvo::runtime {
namespace {

// One loop: threads claim ranges of `chunk` indices until none are left. Shared with the helper
// jobs, which may start only after the loop ended; they then find nothing to claim and never
// touch `body`.
struct Loop {
  const std::function<void(size_t, size_t)>* body;
  size_t count;
  size_t chunk;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex mu;  // guards finished
  std::condition_variable cv;
  bool finished = false;

  // Runs one range; false when none was left.
  bool run_one() {
    size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
    if (begin >= count) return false;
    size_t end = std::min(begin + chunk, count);
    (*body)(begin, end);
    if (done.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count) {
      std::lock_guard lock(mu);
      finished = true;
      cv.notify_all();
    }
    return true;
  }
};

}  // namespace

void parallel_for(size_t count, const std::function<void(size_t begin, size_t end)>& body) {
  if (count == 0) return;
  // Helpers besides the calling thread, one per CPU this process may run on.
  size_t helpers = std::max<size_t>(platform::usable_cpu_count(), 2) - 1;
  auto loop = std::make_shared<Loop>();
  loop->body = &body;
  loop->count = count;
  loop->chunk = std::clamp<size_t>(count / ((helpers + 1) * 8), 1, 256);
  // The helpers are jobs of the runtime's blocking pool; the caller works too, so the loop ends
  // even when no helper gets a thread.
  BlockingPool& pool = runtime().blocking_pool();
  for (size_t i = 0; i < helpers; ++i) {
    pool.submit([loop](bool run) {
      if (!run) return;
      while (loop->run_one()) {
      }
    });
  }
  while (loop->run_one()) {
  }
  std::unique_lock lock(loop->mu);
  loop->cv.wait(lock, [&] { return loop->finished; });
}

}  // namespace nolvo::runtime
