#include "src/image_thumbnails/internal/memory_budget.hpp"

#include <algorithm>

#include "base/mutex.hpp"

namespace nolvo::image_thumbnails {

// Beside the processor bound of the compute pool: a few pictures decoded whole (up to 192 MiB
// each) would otherwise add up to gigabytes.
constexpr uint64_t kThumbnailDecodeBudget = 512ull << 20;

MemoryBudget::Lease::~Lease() {
  if (owner_ != nullptr) owner_->give_back(bytes_);
}

MemoryBudget::Lease MemoryBudget::acquire(uint64_t bytes) {
  bytes = std::min(bytes, total_);
  MutexLock lock(&mutex_);
  const uint64_t ticket = next_ticket_++;
  while (serving_ != ticket || in_use_ + bytes > total_) changed_.wait(lock);
  in_use_ += bytes;
  ++serving_;
  changed_.notify_all();  // the next in line may fit too
  return Lease(this, bytes);
}

uint64_t MemoryBudget::in_use() const {
  MutexLock lock(&mutex_);
  return in_use_;
}

uint64_t MemoryBudget::waiting() const {
  MutexLock lock(&mutex_);
  return next_ticket_ - serving_;
}

void MemoryBudget::give_back(uint64_t bytes) {
  MutexLock lock(&mutex_);
  in_use_ -= bytes;
  changed_.notify_all();
}

MemoryBudget& thumbnail_decode_budget() {
  static MemoryBudget budget(kThumbnailDecodeBudget);
  return budget;
}

}  // namespace nolvo::image_thumbnails
