#pragma once
// The merge's candidate list in less room than the buffer it stands for. The merge follows the
// push rule of a TopScoreBuffer of 2 x K entries (top_score.hpp), in which only the K + 1 best
// entries ever decide anything: a truncation keeps the K best and takes the (K+1)-th's score as
// the threshold, and the end keeps the K best. So this list keeps just those K + 1 (as a heap,
// the worst on top, once it has them), with the buffer's length and threshold; every truncation,
// threshold and drop falls as it would in the whole buffer, and the merge gives the same hits.
// For the global search's 100,000 candidates: 0.8 MB of packed entries where the whole buffer
// took 2.4 MB.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "obrinda/collector/rank_sort.hpp"
#include "obrinda/query/score_order.hpp"

namespace obrinda::collector {

template <class Id>
class MergeBuffer {
 public:
  explicit MergeBuffer(std::size_t top_n) : top_n_(top_n), capacity_(2 * std::max<std::size_t>(top_n, 1)) {}

  std::size_t top_n() const { return top_n_; }
  // The length of the buffer stood for.
  std::size_t length() const { return length_; }
  std::optional<float> threshold() const { return threshold_; }

  // The push rule: a score not strictly above the threshold is dropped; a full buffer is
  // truncated first and the candidate appended all the same.
  void push(float score, Id id) {
    if (threshold_ && query::compare_scores(score, *threshold_) <= 0) return;
    if (length_ == capacity_) threshold_ = truncate();
    ++length_;
    const ScoredEntry<Id> entry{score, id};
    if (best_.size() <= top_n_) {
      grow();
      best_.push_back(entry);
      if (heap_) {
        std::push_heap(best_.begin(), best_.end(), RanksBefore{});
      } else if (best_.size() == top_n_ + 1) {
        std::make_heap(best_.begin(), best_.end(), RanksBefore{});
        heap_ = true;
      }
      return;
    }
    // Ranked after the K + 1 best: a later truncation would drop it.
    if (!RanksBefore{}(entry, best_.front())) return;
    std::pop_heap(best_.begin(), best_.end(), RanksBefore{});
    best_.back() = entry;
    std::push_heap(best_.begin(), best_.end(), RanksBefore{});
  }

  // The K best, best first (the buffer truncated once more when over K, then sorted).
  std::vector<ScoredEntry<Id>> into_sorted() && {
    if (length_ > top_n_) threshold_ = truncate();
    std::vector<ScoredEntry<Id>> entries = std::move(best_);
    sort_by_rank(entries);
    return entries;
  }

  // The same list with every id mapped by `wide_id`, which must keep the ids' order.
  template <class Wide, class F>
  MergeBuffer<Wide> widen(const F& wide_id) && {
    MergeBuffer<Wide> out(top_n_);
    out.length_ = length_;
    out.threshold_ = threshold_;
    out.heap_ = heap_;
    out.best_.reserve(best_.capacity());
    for (const auto& e : best_) out.best_.push_back({e.score, wide_id(e.id)});
    return out;
  }

 private:
  template <class>
  friend class MergeBuffer;

  // Keeps the K best and answers the score of the (K+1)-th. Requires: length_ > K, so that
  // best_ holds K + 1 entries as a heap.
  float truncate() {
    std::pop_heap(best_.begin(), best_.end(), RanksBefore{});
    const float threshold = best_.back().score;
    best_.pop_back();
    length_ = top_n_;
    return threshold;
  }

  // Small steps, then the whole room at once: growing a large list step by step would hold the
  // old room and the new one together, more than the whole room alone.
  void grow() {
    if (best_.size() < best_.capacity()) return;
    const std::size_t whole = top_n_ + 1;
    const std::size_t room = best_.capacity() < kSteppedRoom ? std::max(kFirstRoom, 4 * best_.capacity()) : whole;
    best_.reserve(std::min(whole, room));
  }

  static constexpr std::size_t kFirstRoom = 32;
  static constexpr std::size_t kSteppedRoom = 8192;

  std::size_t top_n_;
  std::size_t capacity_;         // of the buffer stood for
  std::size_t length_ = 0;       // of the buffer stood for
  std::optional<float> threshold_;
  std::vector<ScoredEntry<Id>> best_;  // the min(length_, K + 1) best of the buffer stood for
  bool heap_ = false;                  // best_ is a heap (from its first K + 1 entries on)
};

}  // namespace obrinda::collector
