#pragma once
// A mutex that clang's thread-safety analysis knows (the way LevelDB's port::Mutex is): members
// marked `NOLVO_GUARDED_BY(mutex_)` may only be touched under a `MutexLock` on `mutex_`, and
// scripts/check-thread-safety fails the build when they are not. For g++ these are std::mutex
// and std::condition_variable with nothing added.
//
//   nolvo::Mutex mutex_;
//   nolvo::CondVar changed_;
//   int count_ NOLVO_GUARDED_BY(mutex_) = 0;
//   ...
//   nolvo::MutexLock lock(&mutex_);
//   while (count_ == 0) changed_.wait(lock);
//
// Waits are written as loops in the locked function rather than with a predicate: the analysis
// sees a lambda as a function of its own, which does not hold the lock.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.hpp"

namespace nolvo {

class NOLVO_CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() NOLVO_ACQUIRE() { mutex_.lock(); }
  void unlock() NOLVO_RELEASE() { mutex_.unlock(); }
  bool try_lock() NOLVO_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis the lock is held where it cannot see so (a callback run under it).
  void assert_held() const NOLVO_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, unless let go early with unlock().
class NOLVO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) NOLVO_ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
  ~MutexLock() NOLVO_RELEASE() {
    if (held_) mutex_->unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Requires: held. Lets go before the end of the scope (e.g. to run a callback unlocked).
  void unlock() NOLVO_RELEASE() {
    held_ = false;
    mutex_->unlock();
  }
  // Requires: let go with unlock(). Takes the lock again.
  void lock() NOLVO_ACQUIRE() {
    mutex_->lock();
    held_ = true;
  }

 private:
  friend class CondVar;
  Mutex* mutex_;
  bool held_ = true;
};

// A condition variable waited on under a MutexLock. Each wait lets go of the lock while it
// sleeps and holds it again when it returns, so the analysis sees it held throughout.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Requires: `lock` held. May wake without a notify: wait in a loop over the condition.
  void wait(MutexLock& lock) {
    std::unique_lock<std::mutex> native(lock.mutex_->mutex_, std::adopt_lock);
    cv_.wait(native);
    native.release();
  }
  // Requires: `lock` held. Returns std::cv_status::timeout once `deadline` has passed.
  template <class Clock, class Duration>
  std::cv_status wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> native(lock.mutex_->mutex_, std::adopt_lock);
    std::cv_status status = cv_.wait_until(native, deadline);
    native.release();
    return status;
  }
  // Requires: `lock` held. Returns std::cv_status::timeout once `timeout` has passed.
  template <class Rep, class Period>
  std::cv_status wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout) {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout);
  }

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace nolvo
