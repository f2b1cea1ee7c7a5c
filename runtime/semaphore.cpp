/*
 * Hands permits from task to task: acquire takes a free one or queues a waker, and give_back
 * passes a returned permit to the oldest waker without raising the count. One mutex guards count
 * and queue, and it is unlocked before a waker is called.
 */
#include "runtime/semaphore.hpp"

#include <utility>

#include "base/mutex.hpp"

namespace nolvo::runtime {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void Semaphore::Permit::release() {
  // owner_ is cleared before the permit goes back, so a second release() or the destructor does
  // nothing.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back();
}

Semaphore::Semaphore(size_t permits) : available_(permits) {}

Task<Semaphore::Permit> Semaphore::acquire() {
  if (std::optional<Permit> permit = try_acquire()) co_return std::move(*permit);
  co_await suspend_until_woken([this](Waker wake) {
    MutexLock lock(&mutex_);
    if (available_ > 0 && waiters_.empty()) {
      // A permit came back between try_acquire and now.
      --available_;
      lock.unlock();
      wake();
      return;
    }
    waiters_.push_back(std::move(wake));
  });
  // The permit was already taken off the count or handed over by give_back, so available_ stays
  // untouched.
  co_return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  MutexLock lock(&mutex_);
  if (available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return Permit(this);
}

size_t Semaphore::available() const {
  MutexLock lock(&mutex_);
  return available_;
}

size_t Semaphore::waiting() const {
  MutexLock lock(&mutex_);
  return waiters_.size();
}

void Semaphore::give_back() {
  MutexLock lock(&mutex_);
  if (waiters_.empty()) {
    ++available_;
    return;
  }
  // The permit passes straight to the first waiter.
  Waker next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  next();
}

}  // namespace nolvo::runtime
