/*
 * Runs coroutines against the semaphore on a two-thread runtime and checks from the test thread
 * the permit limit, the arrival order and the life of a permit moved into a blocking job. The
 * coroutines hold raw pointers to locals that are destroyed before the runtime is, so the tests
 * poll until the permits are back before they return.
 */
#include "runtime/semaphore.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/blocking_timeout.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/test_wait.hpp"

namespace nolvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

struct Counters {
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  std::atomic<int> done = 0;
};

Task<void> use_permit(Semaphore* semaphore, Counters* counters) {
  Semaphore::Permit permit = co_await semaphore->acquire();
  int now = ++counters->running;
  int seen = counters->peak.load();
  // A failed exchange reloads `seen`, so the loop ends once this count is stored or one at least
  // as high is there: with now 3 and seen 2, another coroutine storing 4 makes `seen` 4 and the
  // loop stops.
  while (now > seen && !counters->peak.compare_exchange_weak(seen, now)) {
  }
  co_await run_blocking([counters] {
    // Stay until the others could have joined, so the peak shows the limit.
    eventually([&] { return counters->running == 4; }, 100ms);
  });
  --counters->running;
  ++counters->done;
}

TEST(SemaphoreTest, LimitsConcurrencyToItsPermits) {
  Runtime rt({.worker_threads = 2});
  Semaphore semaphore(4);
  Counters counters;
  for (int i = 0; i < 20; ++i) rt.spawn(use_permit(&semaphore, &counters));
  ASSERT_TRUE(eventually([&] { return counters.done == 20; }, 20s));
  EXPECT_EQ(counters.peak, 4);
  // `done` rises before the coroutine ends and gives its permit back, so the free count can lag
  // behind it.
  EXPECT_TRUE(eventually([&] { return semaphore.available() == 4; }));
}

Task<void> record_turn(Semaphore* semaphore, int id, std::mutex* mutex, std::vector<int>* order) {
  Semaphore::Permit permit = co_await semaphore->acquire();
  std::lock_guard lock(*mutex);
  order->push_back(id);
}

TEST(SemaphoreTest, WaitersAreServedInArrivalOrder) {
  Runtime rt({.worker_threads = 2});
  Semaphore semaphore(1);
  std::optional<Semaphore::Permit> held = semaphore.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(semaphore.try_acquire().has_value());
  std::mutex mutex;
  std::vector<int> order;
  for (int id = 0; id < 5; ++id) {
    rt.spawn(record_turn(&semaphore, id, &mutex, &order));
    // Waits until this coroutine is queued; with two workers the spawned ones could otherwise
    // reach the semaphore in another order than their ids.
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == size_t(id + 1); }));
  }
  held.reset();
  ASSERT_TRUE(eventually([&] { return semaphore.available() == 1; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

Task<RaceStatus> probe_keeping_permit(Semaphore* semaphore, std::shared_future<void> release) {
  Semaphore::Permit permit = co_await semaphore->acquire();
  // The closure owns the permit from here on, so the permit lives as long as the job, not as long
  // as the coroutine that stops waiting for it.
  auto probe = [held = std::move(permit), release] {
    release.wait_for(10s);
    return true;
  };
  auto outcome = co_await run_blocking_with_timeout(std::move(probe), 10);
  co_return outcome.status;
}

TEST(SemaphoreTest, PermitMovedIntoAnAbandonedJobReturnsWhenTheJobEnds) {
  Runtime rt({.worker_threads = 2});
  Semaphore semaphore(1);
  std::promise<void> release;
  EXPECT_EQ(rt.block_on(probe_keeping_permit(&semaphore, release.get_future().share())),
            RaceStatus::kTimedOut);
  // The coroutine has ended, but the job still waits on `release` and keeps the permit.
  EXPECT_EQ(semaphore.available(), 0u);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return semaphore.available() == 1; }));
}

}  // namespace
}  // namespace nolvo::runtime
