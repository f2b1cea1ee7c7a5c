/*
 * Checks how jobs handed to run_blocking and run_compute run on their pools, and how a value or an
 * error text comes back to the awaiting task. Small coroutines await one job each; the tests drive
 * them with block_on when only the result matters and with spawn when jobs have to overlap.
 * Overlapping jobs are held by a shared_future gate and mark their progress in atomics, so a test
 * can look at the pools while a job is known to be running.
 */
#include "runtime/run_blocking.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/thread_name.hpp"
#include "runtime/runtime.hpp"
#include "runtime/test_wait.hpp"

namespace nolvo::runtime {
namespace {

using namespace std::chrono_literals;

Task<Result<std::string>> job_thread_name(Runtime** resumed_on) {
  // The lambda reads the thread name on the pool thread, while the next statement reads
  // Runtime::current() on the thread that resumes the coroutine.
  Result<std::string> name = co_await run_blocking([] { return std::string(current_thread_name()); });
  *resumed_on = Runtime::current();
  co_return name;
}

TEST(RunBlockingTest, JobRunsOnThePoolAndTheTaskResumesOnAWorker) {
  Runtime rt({.worker_threads = 2, .blocking = {.thread_name = "test-blocking"}});
  Runtime* resumed_on = nullptr;
  Result<std::string> name = rt.block_on(job_thread_name(&resumed_on));
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "test-blocking");
  EXPECT_EQ(resumed_on, &rt);
}

Task<Result<void>> void_job(bool* ran) {
  co_return co_await run_blocking([ran] { *ran = true; });
}

Task<Result<int>> throwing_job() {
  // A lambda that only throws would deduce void, so the int return type is spelled out to get a
  // Result<int>.
  co_return co_await run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
}

Task<Result<int>> throwing_unknown_job() {
  co_return co_await run_blocking([]() -> int { throw 5; });
}

Task<Result<Result<int>>> job_with_own_error() {
  // The outer Result tells whether the job ran to its end, the inner one what the job returned.
  co_return co_await run_blocking([]() -> Result<int> { return fail("Path does not exist: x"); });
}

TEST(RunBlockingTest, ValueOrTheRuntimesTextForAnAbnormalEnd) {
  Runtime rt({.worker_threads = 2});
  bool ran = false;
  EXPECT_TRUE(rt.block_on(void_job(&ran)).has_value());
  EXPECT_TRUE(ran);
  EXPECT_EQ(rt.block_on(throwing_job()), fail("blocking job failed: disk on fire"));
  EXPECT_EQ(rt.block_on(throwing_unknown_job()), fail("blocking job failed: unknown exception"));
  // The job's own error is its value, not an abnormal end.
  Result<Result<int>> own = rt.block_on(job_with_own_error());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, fail("Path does not exist: x"));
}

// Counts the live owners of one resource.
class Owned {
 public:
  explicit Owned(std::atomic<int>* live) : live_(live) { ++*live_; }
  // The source is left with nullptr and its destructor then counts nothing, so moving the job
  // keeps the count at 1.
  Owned(Owned&& other) noexcept : live_(std::exchange(other.live_, nullptr)) {}
  ~Owned() {
    if (live_ != nullptr) --*live_;
  }

 private:
  std::atomic<int>* live_;
};

Task<int> job_owning(std::atomic<int>* live, std::string text) {
  // The user-written move constructor leaves Owned without a copy constructor, so this lambda can
  // only be moved.
  auto job = [owned = Owned(live), text] { return int(text.size()); };
  Result<int> size = co_await run_blocking(std::move(job));
  co_return *size;
}

TEST(RunBlockingTest, JobCapturesAreReleasedExactlyOnce) {
  Runtime rt({.worker_threads = 2});
  std::atomic<int> live = 0;
  EXPECT_EQ(rt.block_on(job_owning(&live, std::string(100, 'x'))), 100);
  // A capture left alive would give 1 here, and one released twice would give -1.
  EXPECT_EQ(live, 0);
}

struct JobTrace {
  std::atomic<bool> started = false;
  std::atomic<bool> ended = false;
};

Task<void> wait_for_job(std::shared_future<void> release, JobTrace* trace,
                        std::promise<Result<void>>* outcome) {
  auto job = [release, trace] {
    trace->started = true;
    // The limit ends the job even if a failed assertion leaves the gate shut.
    release.wait_for(10s);
    trace->ended = true;
  };
  outcome->set_value(co_await run_blocking(std::move(job)));
}

TEST(RunBlockingTest, QueuedJobFailsWhenTheRuntimeShutsDown) {
  // The runtime sits in a unique_ptr so that another thread can destroy it, and the single
  // blocking thread makes the second job queue.
  auto rt = std::make_unique<Runtime>(
      RuntimeOptions{.worker_threads = 2, .blocking = {.max_threads = 1}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  JobTrace running_trace;
  JobTrace queued_trace;
  std::promise<Result<void>> running;  // may never be answered: the runtime stops first
  std::promise<Result<void>> queued;
  rt->spawn(wait_for_job(released, &running_trace, &running));
  // The first job must hold the only pool thread before the second is spawned, or their roles
  // could swap.
  ASSERT_TRUE(testing::eventually([&] { return running_trace.started.load(); }));
  rt->spawn(wait_for_job(released, &queued_trace, &queued));

  // Shutting down waits for the running job; the workers go on meanwhile.
  std::thread stopper([&] { rt.reset(); });
  EXPECT_EQ(queued.get_future().get(), fail("blocking job cancelled: the runtime is shutting down"));
  EXPECT_FALSE(running_trace.ended);
  // The gate opens before the join, since the stopper is still waiting in ~Runtime for the running
  // job.
  release.set_value();
  stopper.join();
  EXPECT_TRUE(running_trace.ended);
  EXPECT_FALSE(queued_trace.started);
}

Task<void> wait_for_compute_job(std::shared_future<void> release, JobTrace* trace) {
  auto job = [release, trace] {
    trace->started = true;
    release.wait_for(10s);
    trace->ended = true;
  };
  (void)co_await run_compute(std::move(job));
}

Task<Result<std::string>> blocking_thread_name() {
  co_return co_await run_blocking([] { return std::string(current_thread_name()); });
}

TEST(RunBlockingTest, ComputeJobsQueueOnTheirOwnPoolWhileBlockingJobsGoOn) {
  Runtime rt({.worker_threads = 2,
              .blocking = {.max_threads = 1, .thread_name = "test-blocking"},
              .compute = {.max_threads = 2, .thread_name = "test-compute"}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  JobTrace traces[5];
  auto started = [&traces] {
    int n = 0;
    for (JobTrace& trace : traces) n += trace.started ? 1 : 0;
    return n;
  };
  for (JobTrace& trace : traces) rt.spawn(wait_for_compute_job(released, &trace));
  ASSERT_TRUE(testing::eventually([&] { return started() == 2; }));
  // The compute pool is full and three jobs wait; the one blocking thread is still free.
  EXPECT_EQ(rt.block_on(blocking_thread_name()), "test-blocking");
  EXPECT_EQ(rt.compute_pool().thread_count(), 2u);
  EXPECT_EQ(rt.blocking_pool().thread_count(), 1u);
  EXPECT_EQ(started(), 2);
  release.set_value();
  // All five must end before rt is destroyed: shutdown fails queued jobs, and their ended would
  // stay false.
  ASSERT_TRUE(testing::eventually([&] {
    for (JobTrace& trace : traces) {
      if (!trace.ended) return false;
    }
    return true;
  }));
}

}  // namespace
}  // namespace nolvo::runtime
