#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/no_destructor.hpp"
#include "platform/thread.hpp"

namespace nolvo::runtime {

namespace {
constexpr std::string_view kRuntimeLogTarget = "nolvo::runtime";

thread_local Runtime* current_runtime = nullptr;

// Runs `io` until it is stopped or runs out of work.
void run_handlers(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::exception& e) {
      // Only a raw handler can throw here (tasks catch their own); the thread goes on.
      log::error(kRuntimeLogTarget, "runtime handler threw: {}", e.what());
    } catch (...) {
      log::error(kRuntimeLogTarget, "runtime handler threw an unknown exception");
    }
  }
}

size_t default_worker_count() {
  return std::max<size_t>(2, platform::usable_cpu_count());
}

// `options` with a thread limit of 0 taken as one thread per usable processor.
BlockingPoolOptions with_cpu_count(BlockingPoolOptions options) {
  if (options.max_threads == 0) options.max_threads = std::max<size_t>(1, platform::usable_cpu_count());
  return options;
}
}  // namespace

// One io_context per thread. Each is made for a single thread, which spares its scheduler the
// wake-ups of other threads; posting from other threads stays safe.
struct Runtime::Lanes {
  struct Lane {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
    std::thread thread;
  };

  Lanes(Runtime& runtime, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      auto lane = std::make_unique<Lane>();
      try {
        lane->thread = std::thread([&runtime, io = &lane->io] { run(runtime, *io); });
      } catch (const std::system_error& e) {
        log::error(kRuntimeLogTarget, "cannot start a runtime lane: {}", e.what());
        break;
      }
      lanes.push_back(std::move(lane));
    }
  }

  // Stops the lanes and waits for their threads; what is still queued stays until they go.
  void stop() {
    for (auto& lane : lanes) {
      lane->keep_running.reset();
      lane->io.stop();
    }
    for (auto& lane : lanes) {
      if (lane->thread.joinable()) lane->thread.join();
    }
  }

  static void run(Runtime& runtime, asio::io_context& io) {
    platform::set_current_thread_name("runtime-lane");
    current_runtime = &runtime;
    run_handlers(io);
    current_runtime = nullptr;
  }

  std::vector<std::unique_ptr<Lane>> lanes;
};

Runtime::Runtime(RuntimeOptions options)
    : keep_running_(io_.get_executor()), blocking_(std::move(options.blocking)),
      file_reads_(std::move(options.file_reads)),
      compute_(with_cpu_count(std::move(options.compute))) {
  size_t count = options.worker_threads > 0 ? options.worker_threads : default_worker_count();
  workers_.resize(count);
  try {
    workers_[0] = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // Nothing could ever run a task; going on would hang every caller.
    std::fputs("cannot start any runtime worker thread\n", stderr);
    std::abort();
  }
}

void Runtime::grow_slow() {
  if (growing_.exchange(true)) return;
  MutexLock lock(&started_mutex_);
  if (!closed_ && workers_.size() > 1) {
    try {
      workers_[1] = std::thread([this] {
        start_other_workers();
        work();
      });
      return;  // the new worker says when all have started
    } catch (const std::system_error& e) {
      log::error(kRuntimeLogTarget, "cannot start a runtime worker: {}", e.what());
    }
  }
  all_started_ = true;
  started_.notify_all();
}

void Runtime::start_other_workers() {
  for (size_t i = 2; i < workers_.size(); ++i) {
    try {
      workers_[i] = std::thread([this] { work(); });
    } catch (const std::system_error& e) {
      log::error(kRuntimeLogTarget, "cannot start a runtime worker: {}", e.what());
      break;
    }
  }
  MutexLock lock(&started_mutex_);
  all_started_ = true;
  started_.notify_all();
}

void Runtime::work() {
  platform::set_current_thread_name("runtime-worker");
  current_runtime = this;
  run_handlers(io_);
  current_runtime = nullptr;
}

asio::any_io_executor Runtime::lane(size_t index) {
  grow();
  MutexLock lock(&lanes_mutex_);
  if (!lanes_) lanes_ = std::make_unique<Lanes>(*this, workers_.size());
  if (lanes_->lanes.empty()) return asio::make_strand(io_);
  return lanes_->lanes[index % lanes_->lanes.size()]->io.get_executor();
}

Runtime::~Runtime() {
  // Jobs still on the pool wake their tasks, so the workers keep running until the pool is done.
  blocking_.shutdown();
  file_reads_.shutdown();
  compute_.shutdown();
  {
    MutexLock lock(&lanes_mutex_);
    if (lanes_) lanes_->stop();
  }
  keep_running_.reset();
  io_.stop();
  {
    // No worker starts from now on; one that is starting them is waited for.
    MutexLock lock(&started_mutex_);
    closed_ = true;
    if (growing_.load()) {
      while (!all_started_) started_.wait(lock);
    }
  }
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  lanes_.reset();  // their queued handlers go while the workers' context still stands
}

void Runtime::spawn(Task<void> task) {
  // One task at a time needs one worker; a second may need the others.
  if (spawned_.fetch_add(1, std::memory_order_relaxed) > 0) grow();
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log::error(kRuntimeLogTarget, "task ended with an exception: {}", e.what());
    } catch (...) {
      log::error(kRuntimeLogTarget, "task ended with an unknown exception");
    }
  });
}

Runtime* Runtime::current() { return current_runtime; }

Runtime& runtime() {
  static NoDestructor<Runtime> instance;
  return instance.get();
}

void spawn_detached(Task<void> task) { runtime().spawn(std::move(task)); }

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace nolvo::runtime
