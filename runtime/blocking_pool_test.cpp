#include "runtime/blocking_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "base/thread_name.hpp"
#include "runtime/test_wait.hpp"

namespace nolvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(BlockingPoolTest, GrowsOnDemandAndIdleThreadsLeave) {
  BlockingPool pool({.idle_timeout = 100ms});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  for (int i = 0; i < 6; ++i) {
    pool.submit([&started, released](bool run) {
      ASSERT_TRUE(run);
      ++started;
      released.wait_for(10s);
    });
  }
  ASSERT_TRUE(eventually([&] { return started == 6; }));
  EXPECT_EQ(pool.thread_count(), 6u);
  EXPECT_EQ(pool.idle_count(), 0u);

  release.set_value();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
}

TEST(BlockingPoolTest, IdleThreadIsReused) {
  BlockingPool pool({.idle_timeout = 10s});
  std::atomic<int> done = 0;
  for (int i = 0; i < 5; ++i) {
    pool.submit([&](bool) { ++done; });
    ASSERT_TRUE(eventually([&] { return done == i + 1 && pool.idle_count() == 1; }));
    EXPECT_EQ(pool.thread_count(), 1u);
  }
}

TEST(BlockingPoolTest, JobsBeyondTheLimitWaitInTheQueue) {
  BlockingPool pool({.max_threads = 2});
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  std::atomic<int> done = 0;
  for (int i = 0; i < 8; ++i) {
    pool.submit([&](bool) {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --running;
      ++done;
    });
  }
  ASSERT_TRUE(eventually([&] { return done == 8; }));
  EXPECT_EQ(peak, 2);
  EXPECT_LE(pool.thread_count(), 2u);
}

// Jobs that follow one another closely meet threads polling, asleep or both; none is left
// waiting (a call counted on a poller that has just gone to sleep would hang its job), and the
// jobs of a batch run side by side.
TEST(BlockingPoolTest, PollingIdleThreadsTakeEveryJob) {
  BlockingPool pool({.spin = 200us, .max_spinning = 2});
  for (int round = 0; round < 300; ++round) {
    const int batch = 1 + round % 4;  // fewer, as many and more jobs than pollers
    std::atomic<int> arrived = 0;
    std::atomic<int> done = 0;
    for (int i = 0; i < batch; ++i) {
      pool.submit([&, batch](bool run) {
        ASSERT_TRUE(run);
        ++arrived;
        // Held until the whole batch runs: it only ends if each job got its own thread.
        ASSERT_TRUE(eventually([&] { return arrived == batch; }, 5s));
        ++done;
      });
    }
    ASSERT_TRUE(eventually([&] { return done == batch; }, 10s)) << "round " << round;
    if (round % 50 == 0) std::this_thread::sleep_for(2ms);  // let the pollers fall asleep
  }
  // Threads are reused: 750 jobs ran. A thread that has just finished may not be idle yet when
  // the next batch comes (a loaded machine), so the bound leaves room above the batch size.
  EXPECT_LE(pool.thread_count(), 16u);
}

TEST(BlockingPoolTest, JobsRunOnNamedPoolThreads) {
  BlockingPool pool({.thread_name = "test-blocking"});
  std::promise<std::string> name;
  pool.submit([&](bool) { name.set_value(std::string(current_thread_name())); });
  EXPECT_EQ(name.get_future().get(), "test-blocking");
}

// A bounded pool of numbered threads: two at most, named "-0" and "-1", and a number is free
// again once its thread left.
TEST(BlockingPoolTest, NumberedThreadsTakeTheLowestFreeNumber) {
  BlockingPool pool({.max_threads = 2, .idle_timeout = 50ms, .thread_name = "test-sized", .numbered_threads = true});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> started = 0;
  std::atomic<int> done = 0;
  for (int i = 0; i < 5; ++i) {
    pool.submit([&, released](bool run) {
      ASSERT_TRUE(run);
      {
        std::lock_guard lock(mutex);
        names.insert(std::string(current_thread_name()));
      }
      ++started;
      released.wait_for(10s);
      ++done;
    });
  }
  // Both threads hold a job before any job ends; the other three wait for them.
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return done == 5 && pool.thread_count() == 0; }));
  EXPECT_EQ(names, (std::set<std::string>{"test-sized-0", "test-sized-1"}));

  std::promise<std::string> again;
  pool.submit([&](bool) { again.set_value(std::string(current_thread_name())); });
  EXPECT_EQ(again.get_future().get(), "test-sized-0");
}

TEST(BlockingPoolTest, ShutdownCancelsQueuedJobsAndWaitsForRunningOnes) {
  BlockingPool pool({.max_threads = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running_ended = false;
  std::promise<bool> queued_called;
  std::promise<void> started;
  pool.submit([&, released](bool) {
    started.set_value();
    released.wait_for(10s);
    running_ended = true;
  });
  pool.submit([&](bool run) { queued_called.set_value(run); });
  started.get_future().wait();

  std::thread stopper([&] { pool.shutdown(); });
  EXPECT_FALSE(queued_called.get_future().get());  // cancelled while the first job still runs
  EXPECT_FALSE(running_ended);
  release.set_value();
  stopper.join();
  EXPECT_TRUE(running_ended);
  EXPECT_EQ(pool.thread_count(), 0u);

  std::promise<bool> late;
  pool.submit([&](bool run) { late.set_value(run); });
  EXPECT_FALSE(late.get_future().get());
}

// The nice value of the calling thread.
int thread_nice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(BlockingPoolTest, ThreadsLowerTheirPriorityWhenAsked) {
  const int own = thread_nice();
  if (own > 19 - 3) GTEST_SKIP() << "already at nice " << own;
  for (int steps : {0, 3}) {
    BlockingPool pool({.lower_priority = steps});
    std::promise<int> nice;
    pool.submit([&nice](bool run) {
      ASSERT_TRUE(run);
      nice.set_value(thread_nice());
    });
    EXPECT_EQ(nice.get_future().get(), own + steps) << steps;
  }
  EXPECT_EQ(thread_nice(), own);  // the caller's thread keeps its own
}

}  // namespace
}  // namespace nolvo::runtime
