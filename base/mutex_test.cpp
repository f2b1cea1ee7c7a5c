/*
 * Checks that a MutexLock can let go and take its lock again within its scope, and that waits on a
 * CondVar come back holding it. The tests probe the mutex through is_free, which must say false
 * while a lock object holds it and true once it has let go.
 */
#include "base/mutex.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace nolvo {
namespace {

// Whether another owner could take `mutex` now. Probes without keeping it, which the analysis
// cannot follow through try_lock's result.
bool is_free(Mutex& mutex) NOLVO_NO_THREAD_SAFETY_ANALYSIS {
  if (!mutex.try_lock()) return false;
  mutex.unlock();
  return true;
}

TEST(MutexTest, LockLetGoEarlyAndTakenAgainExcludesOthers) {
  Mutex mutex;
  MutexLock lock(&mutex);
  EXPECT_FALSE(is_free(mutex));
  lock.unlock();
  EXPECT_TRUE(is_free(mutex));
  lock.lock();
  EXPECT_FALSE(is_free(mutex));
}

TEST(MutexTest, ScopeEndLetsGoOnlyWhenHeld) {
  Mutex mutex;
  {
    MutexLock lock(&mutex);
  }
  EXPECT_TRUE(is_free(mutex));
  {
    MutexLock lock(&mutex);
    // Let go by hand, so the destructor at the end of this scope must not unlock a second time.
    lock.unlock();
  }
  EXPECT_TRUE(is_free(mutex));
}

TEST(CondVarTest, WaitReturnsHoldingTheLockOnceNotified) {
  Mutex mutex;
  CondVar changed;
  bool ready = false;
  std::thread setter([&] {
    MutexLock lock(&mutex);
    // Set under the mutex, so it cannot fall between the waiter's test of `ready` and its wait; if
    // it comes first, the waiter does not wait at all.
    ready = true;
    changed.notify_all();
  });
  {
    MutexLock lock(&mutex);
    while (!ready) changed.wait(lock);
    EXPECT_FALSE(is_free(mutex));
  }
  setter.join();
  EXPECT_TRUE(is_free(mutex));
}

TEST(CondVarTest, TimedWaitsEndAtTheirDeadlineHoldingTheLock) {
  Mutex mutex;
  CondVar never;
  MutexLock lock(&mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  // A wait may also wake without a notification, so only the timeout status ends the loop.
  while (never.wait_until(lock, deadline) != std::cv_status::timeout) {
  }
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  while (never.wait_for(lock, std::chrono::milliseconds(1)) != std::cv_status::timeout) {
  }
  EXPECT_FALSE(is_free(mutex));
}

}  // namespace
}  // namespace nolvo
