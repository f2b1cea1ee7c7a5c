#pragma once
// A set-once cell for tasks: the first caller computes the value, callers that arrive meanwhile
// wait suspended (holding no thread) and then read the same value. Once set it never changes,
// and reading a set cell takes no lock.

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "base/mutex.hpp"
#include "runtime/asio.hpp"
#include "runtime/wake.hpp"

namespace nolvo::runtime {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  // Requires: no task waits on the cell.
  ~OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, or nullptr while the cell is empty or being filled.
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

  // Stores `value` when the cell is empty and nobody is filling it; true when it did.
  bool set(T value);

  // The value (never nullptr). When the cell is empty the caller runs `init` (callable without
  // arguments, giving a Task<T>) and stores its value; callers arriving meanwhile wait for it.
  // When `init` throws, the cell stays empty, the exception goes to the caller that ran it, and
  // a waiting caller runs its own `init`.
  template <class Init>
  Task<const T*> get_or_init(Init init);

 private:
  enum class State { kEmpty, kFilling, kReady };

  const T* store(T value);  // fills the cell and wakes the waiters
  void abandon();           // back to empty after a failed fill; wakes the waiters

  mutable Mutex mutex_;     // guards state_, waiters_ and the writing of value_
  State state_ NOLVO_GUARDED_BY(mutex_) = State::kEmpty;
  std::vector<Waker> waiters_ NOLVO_GUARDED_BY(mutex_);   // callers waiting for the fill to end
  std::optional<T> value_;       // written once, before ready_
  std::atomic<bool> ready_ = false;
};

template <class T>
bool OnceCell<T>::set(T value) {
  {
    MutexLock lock(&mutex_);
    if (state_ != State::kEmpty) return false;
    state_ = State::kFilling;
  }
  store(std::move(value));
  return true;
}

template <class T>
template <class Init>
Task<const T*> OnceCell<T>::get_or_init(Init init) {
  for (;;) {
    if (const T* value = get()) co_return value;
    bool fill = false;
    {
      MutexLock lock(&mutex_);
      if (state_ == State::kEmpty) {
        state_ = State::kFilling;
        fill = true;
      }
    }
    if (fill) {
      std::optional<T> made;
      try {
        made.emplace(co_await init());
      } catch (...) {
        abandon();
        throw;
      }
      co_return store(std::move(*made));
    }
    co_await suspend_until_woken([this](Waker wake) {
      MutexLock lock(&mutex_);
      if (state_ != State::kFilling) {
        lock.unlock();
        wake();
        return;
      }
      waiters_.push_back(std::move(wake));
    });
  }
}

template <class T>
const T* OnceCell<T>::store(T value) {
  std::vector<Waker> waiters;
  {
    MutexLock lock(&mutex_);
    value_.emplace(std::move(value));
    state_ = State::kReady;
    ready_.store(true, std::memory_order_release);
    waiters.swap(waiters_);
  }
  for (Waker& wake : waiters) wake();
  return &*value_;
}

template <class T>
void OnceCell<T>::abandon() {
  std::vector<Waker> waiters;
  {
    MutexLock lock(&mutex_);
    state_ = State::kEmpty;
    waiters.swap(waiters_);
  }
  for (Waker& wake : waiters) wake();
}

}  // namespace nolvo::runtime
