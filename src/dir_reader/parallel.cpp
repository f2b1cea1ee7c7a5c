#include "src/dir_reader/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/thread.hpp"

namespace nolvo::dir_reader {
namespace {

// One loop: threads claim ranges of `chunk` indices until none are left.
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

class Pool {
 public:
  Pool() {
    threads_ = std::max<size_t>(std::thread::hardware_concurrency(), 2) - 1;
    for (size_t i = 0; i < threads_; ++i) std::thread([this] { work(); }).detach();
  }
  void run(size_t count, const std::function<void(size_t, size_t)>& body) {
    auto loop = std::make_shared<Loop>();
    loop->body = &body;
    loop->count = count;
    loop->chunk = std::clamp<size_t>(count / ((threads_ + 1) * 8), 1, 256);
    {
      std::lock_guard lock(mu_);
      queue_.push_back(loop);
    }
    cv_.notify_all();
    while (loop->run_one()) {
    }
    {
      std::lock_guard lock(mu_);
      auto it = std::find(queue_.begin(), queue_.end(), loop);
      if (it != queue_.end()) queue_.erase(it);
    }
    std::unique_lock lock(loop->mu);
    loop->cv.wait(lock, [&] { return loop->finished; });
  }

 private:
  void work() {
    platform::set_current_thread_name("dir-reader-parallel");
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      std::shared_ptr<Loop> loop = queue_.front();
      lock.unlock();
      while (loop->run_one()) {
      }
      lock.lock();
      // Exhausted: take it off the queue unless its caller already did.
      if (!queue_.empty() && queue_.front() == loop) queue_.pop_front();
    }
  }

  std::mutex mu_;  // guards queue_
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Loop>> queue_;  // loops that may still have ranges to claim
  size_t threads_ = 0;  // workers besides the calling thread
};

}  // namespace

void parallel_for(size_t count, const std::function<void(size_t begin, size_t end)>& body) {
  if (count == 0) return;
  // Never destroyed: a listing abandoned after its time-out may still be using it at exit.
  alignas(Pool) static unsigned char storage[sizeof(Pool)];
  static Pool* pool = ::new (storage) Pool();
  pool->run(count, body);
}

}  // namespace nolvo::dir_reader
