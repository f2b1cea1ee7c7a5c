#pragma once
// A fixed-size pool of named worker threads. Jobs run in the order they were queued; a job
// that throws hands its exception to the pool's hook and the worker carries on. Scoped tasks
// let a caller spawn work that borrows from its stack frame and wait for all of it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "obrinda/common/io_error.hpp"

namespace obrinda::core {

struct ThreadPoolOptions {
  std::size_t threads = 1;
  // The name of worker i ("merge_thread_" + i, or one fixed name for a pool of one).
  std::function<std::string(std::size_t)> thread_name;
  // Gets the exception of every job that throws; without a hook the exception is dropped.
  std::function<void(std::exception_ptr)> panic_hook;
};

// Names "prefix0", "prefix1", ...
std::function<std::string(std::size_t)> numbered_thread_names(std::string prefix);

class ThreadPool;

// Tasks spawned on a scope all finish before ThreadPool::scope() returns.
class Scope {
 public:
  void spawn(std::function<void()> task);

 private:
  friend class ThreadPool;
  explicit Scope(ThreadPool& pool) : pool_(pool) {}

  ThreadPool& pool_;
  std::mutex mutex_;  // guards pending_ and first_error_
  std::condition_variable done_;
  std::size_t pending_ = 0;
  std::exception_ptr first_error_;
};

class ThreadPool {
 public:
  // Starts every worker; a worker the system cannot start fails the whole pool (the ones
  // already started are stopped and joined).
  static common::IoResult<std::unique_ptr<ThreadPool>> create(ThreadPoolOptions options);

  // Only create() can make the key.
  class Key {
    friend class ThreadPool;
    Key() = default;
  };
  ThreadPool(Key, std::function<void(std::exception_ptr)> hook) : hook_(std::move(hook)) {}
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Runs the jobs still queued, then joins every worker.
  ~ThreadPool();

  std::size_t thread_count() const { return workers_.size(); }

  // Queues a job.
  void spawn(std::function<void()> job);

  // Runs `body(scope)` on the calling thread and returns once every task it spawned has ended.
  // A worker of this pool that waits here runs queued jobs meanwhile, so nesting cannot
  // deadlock. The first exception of a scoped task is rethrown here, after all have ended.
  template <class F>
  void scope(F&& body) {
    Scope scope(*this);
    std::exception_ptr body_error;
    try {
      body(scope);
    } catch (...) {
      body_error = std::current_exception();
    }
    wait_scope(scope);
    if (body_error) std::rethrow_exception(body_error);
    if (scope.first_error_) std::rethrow_exception(scope.first_error_);
  }

  // Whether the calling thread is one of this pool's workers.
  bool is_worker_thread() const;

 private:
  friend class Scope;

  void worker_loop();
  // Takes the next job; false once the pool stops and the queue is empty. With `wait` false it
  // returns false at once when nothing is queued.
  bool next_job(std::function<void()>& job, bool wait);
  void run_job(std::function<void()>& job);
  void wait_scope(Scope& scope);

  std::function<void(std::exception_ptr)> hook_;
  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace obrinda::core
