#pragma once
// A budget of bytes that blocking work holds together, such as the pictures being decoded at
// once: a taker waits until its share fits, in arrival order, so a large picture is never
// passed over for good by a stream of small ones.

#include <cstdint>
#include <utility>

#include "base/mutex.hpp"

namespace nolvo::image_thumbnails {

class MemoryBudget {
 public:
  // A share of the budget, given back when destroyed.
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    uint64_t bytes() const { return bytes_; }  // what was granted (capped at the total)

   private:
    friend class MemoryBudget;
    Lease(MemoryBudget* owner, uint64_t bytes) : owner_(owner), bytes_(bytes) {}
    MemoryBudget* owner_;  // nullptr once moved from
    uint64_t bytes_;
  };

  explicit MemoryBudget(uint64_t total) : total_(total) {}
  // Requires: no lease is out.
  ~MemoryBudget() = default;
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits until `bytes` fit beside the leases out and every earlier taker has been served. A
  // share larger than the whole budget is granted as the whole, once nothing else is out.
  Lease acquire(uint64_t bytes);

  uint64_t in_use() const;
  uint64_t waiting() const;  // takers waiting now

 private:
  void give_back(uint64_t bytes);

  const uint64_t total_;
  mutable Mutex mutex_;        // guards the three below
  CondVar changed_;  // a lease went back or the head of the queue moved on
  uint64_t in_use_ NOLVO_GUARDED_BY(mutex_) = 0;
  uint64_t next_ticket_ NOLVO_GUARDED_BY(mutex_) = 0;  // the number of the next taker to arrive
  uint64_t serving_ NOLVO_GUARDED_BY(mutex_) = 0;      // the number of the taker first in line
};

// The process-wide budget of picture decodes for thumbnails.
MemoryBudget& thumbnail_decode_budget();

}  // namespace nolvo::image_thumbnails
