#include "runtime/blocking_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "platform/thread.hpp"

namespace nolvo::runtime {

namespace {
constexpr std::string_view kLogTarget = "nolvo::runtime";

// A hint to the processor inside a polling loop.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void run_job(BlockingPool::Job& job, bool run) {
  try {
    job(run);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "blocking job threw: {}", e.what());
  } catch (...) {
    log::error(kLogTarget, "blocking job threw an unknown exception");
  }
}
}  // namespace

struct BlockingPool::State {
  explicit State(BlockingPoolOptions o) : options(std::move(o)) {
    options.max_threads = std::max<size_t>(options.max_threads, 1);
  }

  BlockingPoolOptions options;  // fixed after construction
  Mutex mutex;          // guards everything below
  CondVar work_ready;   // idle threads wait here
  CondVar all_ended;    // shutdown waits here for the threads
  std::deque<Job> queue NOLVO_GUARDED_BY(mutex);
  size_t threads NOLVO_GUARDED_BY(mutex) = 0;
  size_t idle NOLVO_GUARDED_BY(mutex) = 0;     // threads waiting for work and not yet called on
  size_t spinning NOLVO_GUARDED_BY(mutex) = 0;  // of the idle threads, those polling `wakeups` rather than asleep
  // Idle threads called on for a queued job, not yet awake; polled without the lock.
  std::atomic<size_t> wakeups = 0;
  bool shutting_down NOLVO_GUARDED_BY(mutex) = false;
  std::vector<bool> numbers NOLVO_GUARDED_BY(mutex);  // numbered_threads: the numbers live threads hold

  // The lowest free thread number, now taken.
  size_t take_number() NOLVO_REQUIRES(mutex) {
    auto free = std::find(numbers.begin(), numbers.end(), false);
    size_t n = static_cast<size_t>(free - numbers.begin());
    if (free == numbers.end()) {
      numbers.push_back(true);
    } else {
      *free = true;
    }
    return n;
  }
};

BlockingPool::BlockingPool(BlockingPoolOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(Job job) {
  State& s = *state_;
  MutexLock lock(&s.mutex);
  if (s.shutting_down) {
    lock.unlock();
    run_job(job, false);
    return;
  }
  s.queue.push_back(std::move(job));
  if (s.idle > 0) {
    --s.idle;
    // A polling thread takes the call without a wake-up; beyond them a sleeper is woken.
    if (s.wakeups.fetch_add(1, std::memory_order_release) + 1 > s.spinning) s.work_ready.notify_one();
    return;
  }
  if (s.threads >= s.options.max_threads) return;
  ++s.threads;
  const size_t number = s.options.numbered_threads ? s.take_number() : 0;
  try {
    // Detached: a thread ends by itself when idle or shut down, and shutdown() waits for that.
    std::thread(work, state_, number).detach();
  } catch (const std::system_error& e) {
    --s.threads;
    if (s.options.numbered_threads) s.numbers[number] = false;
    log::error(kLogTarget, "cannot start a blocking thread: {}", e.what());
    if (s.threads > 0) return;  // a running thread will take the job
    // No thread will ever take the queued jobs: they end as if the pool had shut down.
    std::deque<Job> orphans = std::move(s.queue);
    s.queue.clear();
    lock.unlock();
    for (Job& orphan : orphans) run_job(orphan, false);
  }
}

void BlockingPool::shutdown() {
  State& s = *state_;
  std::deque<Job> cancelled;
  {
    MutexLock lock(&s.mutex);
    s.shutting_down = true;
    cancelled.swap(s.queue);
    s.work_ready.notify_all();
  }
  for (Job& job : cancelled) run_job(job, false);
  MutexLock lock(&s.mutex);
  while (s.threads != 0) s.all_ended.wait(lock);
}

size_t BlockingPool::thread_count() const {
  MutexLock lock(&state_->mutex);
  return state_->threads;
}

size_t BlockingPool::idle_count() const {
  MutexLock lock(&state_->mutex);
  return state_->idle;
}

void BlockingPool::work(std::shared_ptr<State> state, size_t number) {
  State& s = *state;
  platform::set_current_thread_name(s.options.numbered_threads ? s.options.thread_name + "-" + std::to_string(number)
                                                               : s.options.thread_name);
  if (s.options.lower_priority > 0) platform::lower_current_thread_priority(s.options.lower_priority);
  MutexLock lock(&s.mutex);
  for (;;) {
    while (!s.queue.empty()) {
      Job job = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      run_job(job, true);
      job = nullptr;  // its captures go before the lock is taken again
      lock.lock();
    }
    if (s.shutting_down) break;
    ++s.idle;
    if (s.options.spin.count() > 0 && s.spinning < s.options.max_spinning) {
      ++s.spinning;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + s.options.spin;
      while (s.wakeups.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
        pause();
      }
      lock.lock();
      --s.spinning;
    }
    const auto idle_until = std::chrono::steady_clock::now() + s.options.idle_timeout;
    while (s.wakeups == 0 && !s.shutting_down &&
           s.work_ready.wait_until(lock, idle_until) != std::cv_status::timeout) {
    }
    if (s.wakeups > 0) {
      --s.wakeups;  // the submitter already took this thread off the idle count
      continue;
    }
    --s.idle;  // timed out, or shutting down
    break;
  }
  if (s.options.numbered_threads) s.numbers[number] = false;
  if (--s.threads == 0) s.all_ended.notify_all();
}

}  // namespace nolvo::runtime
