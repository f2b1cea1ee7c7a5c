/*
 * Groups equal documents as they come off the heap: next_doc pops the child with the smallest
 * document, counts it for that document, advances it and pushes it back. A group is judged when a
 * larger document surfaces or the heap runs dry. By the time a match is returned its children have
 * already moved past it, so score() has to answer from a stored value.
 */
#pragma once
// MinMatchDisjunction: the documents on which at least `minimum` children stand, driven by a
// min-heap of the children's current documents.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "obrinda/query/internal/stream_child.hpp"

namespace obrinda::query {

template <bool kScoring>
class MinMatchDisjunction final : public ScoredDocStream {
 public:
  // Stands on the first match; with fewer children than `minimum` it stays at END_DOC.
  MinMatchDisjunction(std::vector<BoxedScorer> children, std::size_t minimum) : minimum_(minimum) {
    heap_.reserve(children.size());
    for (auto& child : children) {
      const DocId doc = child->current_doc();
      heap_.push_back(Entry{std::move(child), doc});
    }
    std::make_heap(heap_.begin(), heap_.end(), later);
    if (heap_.size() >= minimum_) next_doc();
  }

  DocId next_doc() override {
    std::size_t matches = 0;
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      Entry& entry = heap_.back();
      if (entry.doc == kEndDoc) {
        heap_.pop_back();
        continue;
      }
      // With minimum 2 over {1, 4}, {1, 7} and {4, 7}, both 1s are counted, then the first 4
      // closes the group and 1 is returned.
      if (entry.doc != doc_) {
        if (matches >= minimum_) {
          // The popped entry belongs to a later document and is neither counted nor advanced yet,
          // so it goes back for the next call.
          std::push_heap(heap_.begin(), heap_.end(), later);
          set_score();
          return doc_;
        }
        doc_ = entry.doc;
        matches = 0;
        sum_ = 0.0f;
      }
      // Read the score before the child advances, since score() speaks of the child's current
      // document.
      if constexpr (kScoring) sum_ += entry.child->score();
      entry.doc = entry.child->next_doc();
      std::push_heap(heap_.begin(), heap_.end(), later);
      ++matches;
    }
    // No larger document closes the last group, so it is judged here once the heap is empty.
    if (matches < minimum_) doc_ = kEndDoc;
    set_score();
    return doc_;
  }

  DocId current_doc() const override { return doc_; }
  std::uint32_t estimate_size() const override {
    std::uint32_t best = 0;
    for (const auto& entry : heap_) best = std::max(best, entry.child->estimate_size());
    return best;
  }
  std::uint64_t cost() const override {
    std::uint64_t best = 0;
    for (const auto& entry : heap_) best = std::max(best, entry.child->cost());
    return best;
  }
  float score() override { return score_; }

 private:
  struct Entry {
    BoxedScorer child;
    DocId doc;
  };
  // Heap order: the smallest document on top.
  static bool later(const Entry& a, const Entry& b) { return a.doc > b.doc; }

  void set_score() { score_ = kScoring ? sum_ : 1.0f; }

  std::vector<Entry> heap_;
  std::size_t minimum_;
  DocId doc_ = kEndDoc;
  float sum_ = 0.0f;
  float score_ = 0.0f;
};

}  // namespace obrinda::query
