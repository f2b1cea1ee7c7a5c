#include "base/mutex.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace nolvo {
namespace {

TEST(MutexTest, LockLetGoEarlyAndTakenAgainExcludesOthers) {
  Mutex mutex;
  MutexLock lock(&mutex);
  EXPECT_FALSE(mutex.try_lock());
  lock.unlock();
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
  lock.lock();
  EXPECT_FALSE(mutex.try_lock());
}

TEST(MutexTest, ScopeEndLetsGoOnlyWhenHeld) {
  Mutex mutex;
  {
    MutexLock lock(&mutex);
  }
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
  {
    MutexLock lock(&mutex);
    lock.unlock();
  }
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(CondVarTest, WaitReturnsHoldingTheLockOnceNotified) {
  Mutex mutex;
  CondVar changed;
  bool ready = false;
  std::thread setter([&] {
    MutexLock lock(&mutex);
    ready = true;
    changed.notify_all();
  });
  {
    MutexLock lock(&mutex);
    while (!ready) changed.wait(lock);
    EXPECT_FALSE(mutex.try_lock());
  }
  setter.join();
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(CondVarTest, TimedWaitsEndAtTheirDeadlineHoldingTheLock) {
  Mutex mutex;
  CondVar never;
  MutexLock lock(&mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  while (never.wait_until(lock, deadline) != std::cv_status::timeout) {
  }
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  while (never.wait_for(lock, std::chrono::milliseconds(1)) != std::cv_status::timeout) {
  }
  EXPECT_FALSE(mutex.try_lock());
}

}  // namespace
}  // namespace nolvo
