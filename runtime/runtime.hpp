#pragma once
// The async runtime: an io_context run by worker threads, with timers, and a blocking pool for
// work that would block a worker. Tasks are coroutines (Task<T>); a task that waits (on a
// timer, a blocking job, a semaphore, a once-cell) is suspended and holds no thread, so a few
// hung blocking jobs never stall the other tasks.

#include <chrono>
#include <atomic>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/mutex.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking_pool.hpp"

namespace nolvo::runtime {

struct RuntimeOptions {
  size_t worker_threads = 0;  // 0: one per hardware thread, at least 2
  BlockingPoolOptions blocking = {};
  // A few threads for short file reads (chunks of a file being sent): with this many readers
  // the queue rarely runs dry, so a busy server hands reads over without waking a thread.
  BlockingPoolOptions file_reads = {.max_threads = 4,
                                    .idle_timeout = std::chrono::milliseconds{10'000},
                                    .spin = std::chrono::microseconds{50},
                                    .max_spinning = 2,
                                    .thread_name = "runtime-files"};
  // Work that keeps a processor busy (decoding pictures): as many threads as usable processors
  // (0), so a burst of it queues here and never fills the blocking pool ahead of short calls,
  // and at a lower priority, so the threads that answer calls still find a processor at once.
  BlockingPoolOptions compute = {.max_threads = 0, .thread_name = "runtime-compute", .lower_priority = 5};
};

class Runtime {
 public:
  // Starts one worker. The others start when a second task is spawned, or the executor or a
  // lane is asked for (whoever asks may start more work than one worker can take), by a worker
  // of their own, so the caller pays for one thread only; a program that runs a single task
  // never starts them.
  explicit Runtime(RuntimeOptions options = {});
  // Shuts the blocking pool down (queued jobs fail, running jobs are waited for), then stops the
  // workers; tasks that have not ended are destroyed unfinished. Must not run on a worker.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context::executor_type executor() {
    grow();
    return io_.get_executor();
  }
  BlockingPool& blocking_pool() { return blocking_; }
  // The pool for short reads of files already open; bounded, so a read that hangs delays others.
  BlockingPool& file_read_pool() { return file_reads_; }
  // The pool for processor-bound jobs; bounded by the processor count, separate from the others.
  BlockingPool& compute_pool() { return compute_; }
  // The workers asked for (fewer run only if the system refused threads, which is logged).
  size_t worker_count() const { return workers_.size(); }

  // An executor for work that keeps to one thread, such as a server's connections: there are
  // as many lanes as workers, each an io_context run by a thread of its own, so what runs on a
  // lane never wakes another thread. The lanes' threads start together on the first call (a
  // program that never asks starts none); on them current() is this runtime. `index` is taken
  // modulo their number. Where no lane thread could start, a new strand on the workers stands
  // in (one handler at a time still, on any worker). Work on the lanes must end before the
  // runtime goes (its tasks are destroyed unfinished).
  asio::any_io_executor lane(size_t index);

  // Starts `task` as a detached task and returns at once; the task first runs on a worker
  // thread, never inside this call. Nothing awaits or cancels it; an exception that escapes it
  // is logged.
  void spawn(Task<void> task);

  // Runs `task` on this runtime and waits for its end, handing back its value or rethrowing its
  // exception. For program entry points and tests. Must not be called on a worker thread.
  template <class T>
  T block_on(Task<T> task);

  // The runtime whose worker thread calls this, nullptr on any other thread.
  static Runtime* current();

 private:
  struct Lanes;
  void work();  // body of a worker thread
  // Starts the workers after the first, once: the caller starts the second, which starts the rest.
  void grow() {
    if (!growing_.load(std::memory_order_acquire)) grow_slow();
  }
  void grow_slow();
  void start_other_workers();  // on the second worker, before it works

  template <class T>
  static Task<void> fulfil(Task<T> task, std::promise<T>& done);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  BlockingPool blocking_;
  BlockingPool file_reads_;
  BlockingPool compute_;
  // Sized once; [0] started by the constructor, [1] by grow(), the rest by [1].
  std::vector<std::thread> workers_;
  std::atomic<size_t> spawned_ = 0;      // tasks spawned so far
  std::atomic<bool> growing_ = false;    // grow() has begun
  Mutex started_mutex_;             // guards the two below
  CondVar started_;
  bool all_started_ NOLVO_GUARDED_BY(started_mutex_) = false;  // workers_ no longer changes (once growing_)
  bool closed_ NOLVO_GUARDED_BY(started_mutex_) = false;       // the runtime is going: no worker starts
  Mutex lanes_mutex_;       // guards lanes_ while it is made
  std::unique_ptr<Lanes> lanes_ NOLVO_GUARDED_BY(lanes_mutex_);  // made by the first lane()
};

// The process-wide runtime, built on first use. It is never destroyed: a hung blocking job
// must not hold up the end of the process.
Runtime& runtime();

// Starts `task` as a detached task on the process-wide runtime: runtime().spawn(task).
void spawn_detached(Task<void> task);

// Suspends the calling task for `duration`.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

template <class T>
T Runtime::block_on(Task<T> task) {
  std::promise<T> done;
  std::future<T> result = done.get_future();
  spawn(fulfil(std::move(task), done));
  return result.get();
}

template <class T>
Task<void> Runtime::fulfil(Task<T> task, std::promise<T>& done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      done.set_value();
    } else {
      done.set_value(co_await std::move(task));
    }
  } catch (...) {
    done.set_exception(std::current_exception());
  }
}

}  // namespace nolvo::runtime
