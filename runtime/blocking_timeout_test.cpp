#include "runtime/blocking_timeout.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "runtime/test_wait.hpp"

namespace nolvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

template <class F>
Task<BlockingRaceOutcome<std::invoke_result_t<F&>>> race(F job, uint64_t timeout_ms) {
  co_return co_await run_blocking_with_timeout(std::move(job), timeout_ms);
}

TEST(BlockingTimeoutTest, QuickJobFinishesWithItsValue) {
  Runtime rt({.worker_threads = 2});
  auto outcome = rt.block_on(race([] { return 42; }, 5000));
  EXPECT_EQ(outcome.status, RaceStatus::kFinished);
  EXPECT_EQ(outcome.value, 42);
}

TEST(BlockingTimeoutTest, ThrowingJobFailsWithTheRuntimesText) {
  Runtime rt({.worker_threads = 2});
  auto outcome = rt.block_on(race([]() -> int { throw std::runtime_error("boom"); }, 5000));
  EXPECT_EQ(outcome.status, RaceStatus::kFailed);
  EXPECT_EQ(outcome.error, "blocking job failed: boom");
  EXPECT_FALSE(outcome.value.has_value());
}

TEST(BlockingTimeoutTest, SlowJobTimesOutAndRunsOnToItsEnd) {
  Runtime rt({.worker_threads = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended = false;
  const auto begin = std::chrono::steady_clock::now();
  // The job waits until released: the race answers without it.
  auto outcome = rt.block_on(race([&ended, released] {
    released.wait();
    ended = true;
    return 1;
  }, 30));
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(outcome.status, RaceStatus::kTimedOut);
  EXPECT_FALSE(outcome.value.has_value());
  EXPECT_GE(waited, 30ms);

  // The abandoned job keeps its pool thread until it returns; its value goes nowhere.
  EXPECT_FALSE(ended);
  EXPECT_EQ(rt.blocking_pool().thread_count(), 1u);
  EXPECT_EQ(rt.blocking_pool().idle_count(), 0u);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return ended && rt.blocking_pool().idle_count() == 1; }));
}

TEST(BlockingTimeoutTest, ZeroTimeoutReportsTimedOutWithoutWaiting) {
  Runtime rt({.worker_threads = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The job waits until released, so an answer at all is one given without waiting for it.
  auto outcome = rt.block_on(race([released] {
    released.wait();
    return true;
  }, 0));
  EXPECT_EQ(outcome.status, RaceStatus::kTimedOut);
  release.set_value();
}

TEST(BlockingTimeoutTest, TimeWaitingForAPoolThreadCounts) {
  Runtime rt({.worker_threads = 2, .blocking = {.max_threads = 1}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  rt.blocking_pool().submit([released](bool) { released.wait_for(10s); });
  std::atomic<bool> ran = false;
  auto outcome = rt.block_on(race([&ran] {
    ran = true;
    return 0;
  }, 30));
  EXPECT_EQ(outcome.status, RaceStatus::kTimedOut);
  EXPECT_FALSE(ran);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return ran.load(); }));  // it still runs, later
}

// The task wakes only after both the deadline has passed and the job has ended: the job wins.
TEST(BlockingTimeoutTest, JobEndedAtTheDeadlineCountsAsFinished) {
  Runtime rt({.worker_threads = 2});
  std::atomic<int> workers_held = 0;
  std::promise<void> job_started;
  auto job = [&] {
    job_started.set_value();
    eventually([&] { return workers_held == 2; });
    std::this_thread::sleep_for(600ms);  // past the 500 ms deadline, while no worker is free
    return 42;
  };
  std::promise<BlockingRaceOutcome<int>> outcome;
  rt.spawn([](decltype(job) job, std::promise<BlockingRaceOutcome<int>>* outcome) -> Task<void> {
    outcome->set_value(co_await run_blocking_with_timeout(std::move(job), 500));
  }(job, &outcome));

  job_started.get_future().wait();
  // Hold both workers until the job has returned and its pool thread is idle again (every
  // thread of the pool idle: one started by anything else must not keep the workers held).
  for (int i = 0; i < 2; ++i) {
    asio::post(rt.executor(), [&] {
      ++workers_held;
      eventually([&] { return rt.blocking_pool().idle_count() == rt.blocking_pool().thread_count(); }, 10s);
    });
  }
  auto result = outcome.get_future().get();
  EXPECT_EQ(result.status, RaceStatus::kFinished);
  EXPECT_EQ(result.value, 42);
}

TEST(BlockingTimeoutTest, HugeTimeoutStillWaitsForTheJob) {
  Runtime rt({.worker_threads = 2});
  auto outcome = rt.block_on(race([] { return 3; }, UINT64_MAX));
  EXPECT_EQ(outcome.status, RaceStatus::kFinished);
  EXPECT_EQ(outcome.value, 3);
}

}  // namespace
}  // namespace nolvo::runtime
