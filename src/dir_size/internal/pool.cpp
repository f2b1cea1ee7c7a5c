#include "src/dir_size/internal/pool.hpp"

#include <thread>

#include <fmt/format.h>

#include "platform/thread.hpp"
#include "base/no_destructor.hpp"

namespace nolvo::dir_size {

constexpr size_t kDirSizePoolThreads = 2;

WorkerPool::WorkerPool(std::string name, size_t threads) : name_(std::move(name)), thread_count_(threads) {}

std::string format_pool_thread_name(std::string_view pool, size_t index) { return fmt::format("{}-{}", pool, index); }

bool WorkerPool::start_threads_locked() {
  for (size_t i = started_; i < thread_count_; ++i) {
    try {
      std::thread([this, i] {
        platform::set_current_thread_name(format_pool_thread_name(name_, i));
        work();
      }).detach();
      ++started_;
    } catch (...) {
      break;  // retried by the next submit
    }
  }
  return started_ > 0;
}

bool WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (started_ < thread_count_ && !start_threads_locked()) return false;
    queue_.push_back(std::move(job));
  }
  queued_.notify_one();
  return true;
}

void WorkerPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return !queue_.empty(); });
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // Jobs end their own calculations; nothing may escape a pool thread.
    }
  }
}

WorkerPool& dir_size_pool() {
  static NoDestructor<WorkerPool> pool("dir-size", kDirSizePoolThreads);
  return pool.get();
}

WorkerPool& dir_size_full_pool() {
  static NoDestructor<WorkerPool> pool("dir-size-full", kDirSizePoolThreads);
  return pool.get();
}

WorkerPool& dir_size_network_pool() {
  static NoDestructor<WorkerPool> pool("dir-size-network", kDirSizePoolThreads);
  return pool.get();
}

}  // namespace nolvo::dir_size
