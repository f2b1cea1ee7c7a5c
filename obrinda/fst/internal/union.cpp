/*
 * Merges streams by keeping each one's current entry in a slot and the slot numbers in a heap
 * ordered by (key, output). create() loads one entry per stream; next() pops the smallest slot,
 * then every other slot with the same key, refilling those at once. The first slot is refilled
 * only by the following call, because the returned key points into it.
 */
#include "obrinda/fst/internal/union.hpp"

#include <algorithm>

namespace obrinda::fst {

common::IoResult<FstUnion> FstUnion::create(std::vector<FstStream> streams) {
  FstUnion u;
  u.streams_ = std::move(streams);
  u.slots_.resize(u.streams_.size());
  for (std::size_t i = 0; i < u.slots_.size(); ++i) {
    u.slots_[i].key.reserve(64);
    u.slots_[i].index = i;
    if (auto refilled = u.refill(i); !refilled) return std::unexpected(refilled.error());
  }
  return u;
}

// Ties on the key go to the smaller output: (c, 0) in slot 1 leaves the heap before (c, 1) in slot
// 0, so c yields {1, 0}, {0, 1}.
bool FstUnion::after(std::size_t a, std::size_t b) const {
  const Slot& x = slots_[a];
  const Slot& y = slots_[b];
  if (x.key != y.key) return x.key > y.key;
  return x.output > y.output;
}

// std heaps keep the greatest on top, so ordering by after() puts the smallest there.
void FstUnion::heap_push(std::size_t s) {
  auto greater = [this](std::size_t a, std::size_t b) { return after(a, b); };
  heap_.push_back(s);
  std::push_heap(heap_.begin(), heap_.end(), greater);
}

std::size_t FstUnion::heap_pop() {
  auto greater = [this](std::size_t a, std::size_t b) { return after(a, b); };
  std::pop_heap(heap_.begin(), heap_.end(), greater);
  const std::size_t s = heap_.back();
  heap_.pop_back();
  return s;
}

common::IoResult<void> FstUnion::refill(std::size_t s) {
  auto entry = streams_[s].next();
  if (!entry) return std::unexpected(entry.error());
  // An exhausted stream's slot simply stays off the heap.
  if (!*entry) return {};
  Slot& slot = slots_[s];
  // Copied because the stream's key view lasts only until its next call.
  slot.key.assign((*entry)->key.begin(), (*entry)->key.end());
  slot.output = (*entry)->output;
  heap_push(s);
  return {};
}

common::IoResult<std::optional<UnionEntry>> FstUnion::next() {
  if (current_) {
    const std::size_t previous = *current_;
    current_.reset();
    if (auto refilled = refill(previous); !refilled) return std::unexpected(refilled.error());
  }
  if (heap_.empty()) return std::nullopt;
  const std::size_t s = heap_pop();
  current_ = s;
  outputs_.clear();
  outputs_.push_back({slots_[s].index, slots_[s].output});
  while (!heap_.empty() && slots_[heap_.front()].key == slots_[s].key) {
    const std::size_t other = heap_pop();
    // Recorded before the refill overwrites the slot.
    outputs_.push_back({slots_[other].index, slots_[other].output});
    if (auto refilled = refill(other); !refilled) return std::unexpected(refilled.error());
  }
  return UnionEntry{slots_[s].key, outputs_};
}

}  // namespace obrinda::fst
