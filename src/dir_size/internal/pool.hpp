#pragma once
// A fixed pool of named worker threads with a first-in first-out queue. The size calculations
// use three of them, two threads each, built on first use and kept until the process ends.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace nolvo::dir_size {

class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  // Threads are started by the first submit(); they are named "{name}-{index}".
  WorkerPool(std::string name, size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` without waiting for it. False, with the job dropped, when no thread of the pool
  // could be started.
  bool submit(Job job);

 private:
  void work();
  bool start_threads_locked();

  const std::string name_;
  const size_t thread_count_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable queued_;
  std::deque<Job> queue_;
  size_t started_ = 0;  // threads running
};

// "{pool}-{index}".
std::string format_pool_thread_name(std::string_view pool, size_t index);

// The process-wide pools of two threads each, built on first use and never destroyed (their
// detached threads use them until the process ends).
WorkerPool& dir_size_pool();          // "dir-size": local folders with a time-out
WorkerPool& dir_size_full_pool();     // "dir-size-full": local folders without a time-out
WorkerPool& dir_size_network_pool();  // "dir-size-network": network folders

}  // namespace nolvo::dir_size
