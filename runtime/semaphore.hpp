#pragma once
// A counting semaphore for tasks: acquiring waits suspended, holding no thread, and waiting
// tasks are served in arrival order.

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "base/mutex.hpp"
#include "runtime/asio.hpp"
#include "runtime/wake.hpp"

namespace nolvo::runtime {

class Semaphore {
 public:
  // One permit; gives it back when destroyed. Move it into a blocking job to keep the permit
  // for as long as the job runs, whatever becomes of the task that acquired it.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    // Gives the permit back now.
    void release();

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Semaphore* owner_;  // nullptr once given back or moved from
  };

  explicit Semaphore(size_t permits);
  // Requires: no permit is out and no task waits (a waiting task would be dropped).
  ~Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for a permit, behind every task that was already waiting.
  Task<Permit> acquire();
  // A permit when one is free and no task waits for one.
  std::optional<Permit> try_acquire();

  size_t available() const;
  size_t waiting() const;

 private:
  void give_back();

  mutable Mutex mutex_;  // guards available_ and waiters_
  size_t available_ NOLVO_GUARDED_BY(mutex_);
  std::deque<Waker> waiters_ NOLVO_GUARDED_BY(mutex_);  // each is handed a permit when woken
};

}  // namespace nolvo::runtime
