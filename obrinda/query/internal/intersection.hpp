#pragma once
// DocIntersection: the documents every child holds. It leads with its cheapest child and asks
// the others whether they hold its candidates; a pair of term scorers is held by value.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "obrinda/query/internal/stream_child.hpp"

namespace obrinda::query {

// Moves the `count` streams given by `stream_at` onto one document: the first that all hold
// from their largest current document on, or END_DOC.
template <class StreamAt>
DocId align_streams(std::size_t count, StreamAt&& stream_at) {
  DocId candidate = 0;
  for (std::size_t i = 0; i < count; ++i) candidate = std::max(candidate, stream_at(i).current_doc());
  for (std::size_t i = 0; i < count;) {
    const DocId doc = stream_at(i).skip_to_doc(candidate);
    if (doc > candidate) {
      candidate = doc;
      i = 0;
    } else {
      ++i;
    }
  }
  return candidate;
}

// `Child`: BoxedScorer or TermScorer, the form of left and right.
template <class Child>
class DocIntersection final : public ScoredDocStream {
 public:
  // Only the form over two term scorers has a kind of its own (pruned traversals take it).
  static constexpr ScorerKind kKind = ScorerKind::kTermIntersection;
  ScorerKind kind() const override {
    return std::is_same_v<Child, TermScorer> ? kKind : ScorerKind::kOther;
  }

  // Requires: the children are aligned on one real document, cheapest first.
  DocIntersection(Child left, Child right, std::vector<BoxedScorer> others, std::uint32_t num_docs)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)), num_docs_(num_docs) {}

  DocId next_doc() override {
    auto& left = stream_of(left_);
    const DocId doc = left.current_doc();
    if (doc >= kEndDoc - 1) return left.skip_to_doc(kEndDoc);
    DocId target = doc + 1;
    for (;;) {
      const DocId candidate = left.skip_to_doc(target);
      const DocId beyond = first_beyond(candidate);
      if (beyond == candidate) return candidate;
      if (beyond == kEndDoc) return left.skip_to_doc(kEndDoc);
      target = beyond;
    }
  }

  DocId skip_to_doc(DocId target) override {
    stream_of(left_).skip_to_doc(target);
    return align_streams(2 + others_.size(), [this](std::size_t i) -> ScoredDocStream& { return child(i); });
  }

  SkipOutcome skip_to_doc_checked(DocId target) override {
    for (std::size_t i = 0; i < 2 + others_.size(); ++i) {
      const SkipOutcome outcome = child(i).skip_to_doc_checked(target);
      if (!outcome.found) return outcome;
    }
    return SkipOutcome::make_found();
  }

  DocId current_doc() const override { return stream_of(left_).current_doc(); }
  Child& left() { return left_; }
  Child& right() { return right_; }
  std::vector<BoxedScorer>& others() { return others_; }
  std::uint64_t cost() const override { return stream_of(left_).cost(); }

  // The first child's estimate scaled by each other child's share, with factors 1.2, 1.1 and
  // then 1.0 for correlation; at most the smallest estimate.
  std::uint32_t estimate_size() const override {
    if (num_docs_ == 0) return 0;
    const double n = num_docs_;
    double estimate = stream_of(left_).estimate_size();
    double smallest = estimate;
    double factor = 1.3;
    auto scale = [&](double size) {
      factor = std::max(factor - 0.1, 1.0);
      smallest = std::min(smallest, size);
      estimate = estimate * (size / n) * factor;
    };
    scale(stream_of(right_).estimate_size());
    for (const auto& other : others_) scale(other->estimate_size());
    return clamp_estimate(estimate, smallest);
  }

  float score() override {
    float rest = -0.0f;
    for (auto& other : others_) rest += other->score();
    return (stream_of(left_).score() + stream_of(right_).score()) + rest;
  }

 private:
  ScoredDocStream& child(std::size_t i) {
    if (i == 0) return stream_of(left_);
    if (i == 1) return stream_of(right_);
    return *others_[i - 2];
  }

  // `candidate` when right and the others all hold it, else the first Beyond bound met.
  DocId first_beyond(DocId candidate) {
    const SkipOutcome outcome = stream_of(right_).skip_to_doc_checked(candidate);
    if (!outcome.found) return outcome.lower_bound;
    for (auto& other : others_) {
      const SkipOutcome o = other->skip_to_doc_checked(candidate);
      if (!o.found) return o.lower_bound;
    }
    return candidate;
  }

  Child left_;
  Child right_;
  std::vector<BoxedScorer> others_;
  std::uint32_t num_docs_;
};

// Empty list: the empty stream; one scorer: itself. Otherwise the children sorted by cost
// (stable) and aligned; no common document gives the empty stream; two term scorers in front
// are held by value.
BoxedScorer build_intersection(std::vector<BoxedScorer> scorers, std::uint32_t num_docs);

}  // namespace obrinda::query
