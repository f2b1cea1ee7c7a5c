#pragma once
// A mutex that breaks for good when a failure escapes while it is held, so later takers learn
// that the state it guards may be half-changed instead of carrying on over it.

#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::image_thumbnails {

class BreakableMutex {
 public:
  // Holds the mutex; on destruction during an exception unwind it marks the mutex broken.
  class Guard {
   public:
    explicit Guard(BreakableMutex& owner) : owner_(&owner), unwinding_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > unwinding_) owner_->broken_ = true;
      owner_->mutex_.unlock();
    }

   private:
    BreakableMutex* owner_;
    int unwinding_;  // exceptions in flight when the guard was made
  };

  // The mutex, held until the guard goes; or, when it is broken, `prefix` followed by the reason,
  // without holding it.
  Result<Guard> lock(std::string_view prefix) {
    mutex_.lock();
    if (broken_) {
      mutex_.unlock();
      return fail(std::string(prefix) + "poisoned lock: another task failed inside");
    }
    return Result<Guard>(std::in_place, *this);
  }

  bool broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  mutable std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
};

}  // namespace nolvo::image_thumbnails
