/*
 * Workers take jobs from one locked queue until the pool is stopping and the queue is empty.
 * Scoped tasks travel through the same queue, wrapped so that each one records its exception and
 * lowers the scope's pending count. A waiting worker runs queued jobs itself, while other threads
 * simply block.
 */
#include "obrinda/core/thread_pool.hpp"

#include "obrinda/core/thread_name.hpp"

namespace obrinda::core {
namespace {

thread_local const ThreadPool* t_worker_of = nullptr;

}  // namespace

std::function<std::string(std::size_t)> numbered_thread_names(std::string prefix) {
  return [prefix = std::move(prefix)](std::size_t i) { return prefix + std::to_string(i); };
}

common::IoResult<std::unique_ptr<ThreadPool>> ThreadPool::create(ThreadPoolOptions options) {
  auto pool = std::make_unique<ThreadPool>(Key(), std::move(options.panic_hook));
  for (std::size_t i = 0; i < options.threads; ++i) {
    std::string name = options.thread_name ? options.thread_name(i) : std::string();
    // The pool is on the heap, so this pointer stays valid when the owning pointer is moved to the
    // caller.
    ThreadPool* self = pool.get();
    auto thread = spawn_named_thread(std::move(name), [self] {
      t_worker_of = self;
      self->worker_loop();
    });
    if (!thread) return std::unexpected(thread.error());  // the destructor joins the others
    pool->workers_.push_back(std::move(*thread));
  }
  return pool;
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker cannot check the flag, miss the change and then sleep
    // through the notification.
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
}

bool ThreadPool::is_worker_thread() const { return t_worker_of == this; }

bool ThreadPool::next_job(std::function<void()>& job, bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
  // Tests the queue and not stopping_, so jobs still queued at shutdown are handed out first.
  if (queue_.empty()) return false;
  job = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void ThreadPool::run_job(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    if (hook_) hook_(std::current_exception());
  }
  // Destroys what the job captured now; the worker reuses this variable and would otherwise hold
  // it until the next job arrives.
  job = nullptr;
}

void ThreadPool::worker_loop() {
  std::function<void()> job;
  while (next_job(job, true)) run_job(job);
}

void Scope::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Counted before queueing, because a fast worker could otherwise finish the task and lower the
    // count below zero.
    ++pending_;
  }
  pool_.spawn([this, task = std::move(task)] {
    std::exception_ptr error;
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (error && !first_error_) first_error_ = error;
    // Notify under the lock: the scope may be destroyed as soon as the waiter sees zero.
    if (--pending_ == 0) done_.notify_all();
  });
}

void ThreadPool::wait_scope(Scope& scope) {
  if (is_worker_thread()) {
    // Help with queued jobs (ours among them) instead of blocking a worker.
    std::function<void()> job;
    for (;;) {
      {
        std::lock_guard lock(scope.mutex_);
        if (scope.pending_ == 0) return;
      }
      if (next_job(job, false)) {
        run_job(job);
      } else {
        std::unique_lock lock(scope.mutex_);
        // The timeout is needed because a newly queued job signals work_, not done_; each
        // millisecond the loop looks at the queue again.
        scope.done_.wait_for(lock, std::chrono::milliseconds(1),
                             [&] { return scope.pending_ == 0; });
      }
    }
  }
  std::unique_lock lock(scope.mutex_);
  scope.done_.wait(lock, [&] { return scope.pending_ == 0; });
}

}  // namespace obrinda::core
