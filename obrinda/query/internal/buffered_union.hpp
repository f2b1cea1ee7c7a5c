#pragma once
// BufferedUnion: the union of any number of children through a window of 4096 documents. Each
// child is drained of every document of the window before the next child is read; documents
// then come out of 64 bit-words, and in the summing form each carries the sum of the scores
// of the children that stood on it.

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "obrinda/query/internal/stream_child.hpp"

namespace obrinda::query {

inline constexpr std::uint32_t kUnionWindow = 4096;

// `Child`: BoxedScorer or TermScorer. `kScoring`: summing scores, else every score is 1.0.
template <class Child, bool kScoring>
class BufferedUnion final : public ScoredDocStream {
 public:
  // Children already at END_DOC are dropped; the union stands on its first document.
  BufferedUnion(std::vector<Child> children, std::uint32_t num_docs)
      : children_(std::move(children)), num_docs_(num_docs) {
    for (std::size_t i = 0; i < children_.size();) {
      if (stream_of(children_[i]).current_doc() == kEndDoc) {
        children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    words_.fill(0);
    if constexpr (kScoring) scores_ = std::make_unique<std::array<float, kUnionWindow>>();
    if constexpr (kScoring) scores_->fill(0.0f);
    if (refill()) {
      next_doc();
    } else {
      doc_ = kEndDoc;
    }
  }

  DocId next_doc() override {
    for (;;) {
      while (cursor_ < kWords) {
        std::uint64_t& word = words_[cursor_];
        if (word != 0) {
          const std::uint32_t slot = cursor_ * 64 + static_cast<std::uint32_t>(std::countr_zero(word));
          word &= word - 1;
          doc_ = window_start_ + slot;
          if constexpr (kScoring) {
            score_ = (*scores_)[slot];
            (*scores_)[slot] = 0.0f;
          }
          return doc_;
        }
        ++cursor_;
      }
      if (!refill()) {
        doc_ = kEndDoc;
        return doc_;
      }
    }
  }

  DocId skip_to_doc(DocId target) override {
    if (doc_ >= target) return doc_;
    const std::uint32_t gap = target - window_start_;
    if (gap < kUnionWindow) {
      const std::uint32_t new_cursor = std::max(gap / 64, cursor_);
      for (std::uint32_t w = cursor_; w < new_cursor; ++w) {
        words_[w] = 0;
        if constexpr (kScoring) std::fill_n(scores_->begin() + w * 64, 64, 0.0f);
      }
      cursor_ = new_cursor;
      while (doc_ < target) next_doc();
      return doc_;
    }
    words_.fill(0);
    if constexpr (kScoring) scores_->fill(0.0f);
    for (std::size_t i = 0; i < children_.size();) {
      auto& child = stream_of(children_[i]);
      if (child.current_doc() < target && child.skip_to_doc(target) == kEndDoc) {
        swap_remove(children_, i);
      } else {
        ++i;
      }
    }
    if (refill()) {
      next_doc();
    } else {
      doc_ = kEndDoc;
    }
    return doc_;
  }

  // Far beyond the window and absent from every child: Beyond with the smallest next document
  // of the children; the window is left as it was (only the children moved).
  SkipOutcome skip_to_doc_checked(DocId target) override {
    if (target >= kEndDoc) return SkipOutcome::beyond(kEndDoc);
    // Already at or past the target: a target below the window start must not be taken for
    // one far beyond it, whose answer would skip the current document.
    if (doc_ >= target) return doc_ == target ? SkipOutcome::make_found() : SkipOutcome::beyond(doc_);
    if (target - window_start_ < kUnionWindow) {
      const DocId doc = skip_to_doc(target);
      return doc == target ? SkipOutcome::make_found() : SkipOutcome::beyond(doc);
    }
    if (children_.empty()) return SkipOutcome::beyond(kEndDoc);
    DocId lower = kEndDoc;
    for (auto& child : children_) {
      const SkipOutcome outcome = stream_of(child).skip_to_doc_checked(target);
      if (outcome.found) {
        skip_to_doc(target);
        return SkipOutcome::make_found();
      }
      lower = std::min(lower, outcome.lower_bound);
    }
    return SkipOutcome::beyond(lower);
  }

  std::size_t fill_doc_buffer(DocBuffer buffer) override {
    if (doc_ == kEndDoc) return 0;
    buffer[0] = doc_;
    std::size_t n = 1;
    for (;;) {
      for (; cursor_ < kWords; ++cursor_) {
        std::uint64_t& word = words_[cursor_];
        while (word != 0) {
          const std::uint32_t slot = cursor_ * 64 + static_cast<std::uint32_t>(std::countr_zero(word));
          word &= word - 1;
          // Bulk reads are not scored; the slot is cleared so later windows add from zero.
          if constexpr (kScoring) {
            score_ = (*scores_)[slot];
            (*scores_)[slot] = 0.0f;
          }
          if (n == buffer.size()) {
            doc_ = window_start_ + slot;
            return n;
          }
          buffer[n++] = window_start_ + slot;
        }
      }
      if (!refill()) {
        doc_ = kEndDoc;
        return n;
      }
    }
  }

  DocId current_doc() const override { return doc_; }

  // (1 - prod(1 - 0.8 s_i / n)) n, at most n.
  std::uint32_t estimate_size() const override {
    if (children_.empty() || num_docs_ == 0) return 0;
    const double n = num_docs_;
    double p = 1.0;
    for (const auto& child : children_) p *= 1.0 + (stream_of(child).estimate_size() / n) * -0.8;
    return clamp_estimate((1.0 - p) * n, n);
  }
  std::uint64_t cost() const override {
    std::uint64_t total = 0;
    for (const auto& child : children_) total += stream_of(child).cost();
    return total;
  }

  // Consumes the union.
  std::uint32_t count_all() override {
    if (doc_ == kEndDoc) return 0;
    std::uint32_t count = 1;
    do {
      for (; cursor_ < kWords; ++cursor_) {
        count += static_cast<std::uint32_t>(std::popcount(words_[cursor_]));
        words_[cursor_] = 0;
      }
      if constexpr (kScoring) scores_->fill(0.0f);
    } while (refill());
    cursor_ = kWords;
    doc_ = kEndDoc;
    return count;
  }

  float score() override {
    if constexpr (kScoring) return score_;
    return 1.0f;
  }

  std::size_t child_count() const { return children_.size(); }

 private:
  static constexpr std::uint32_t kWords = kUnionWindow / 64;

  // Starts a window at the children's smallest document and drains them into it; false when
  // no child is left.
  bool refill() {
    if (children_.empty()) return false;
    DocId start = kEndDoc;
    for (const auto& child : children_) start = std::min(start, stream_of(child).current_doc());
    window_start_ = start;
    cursor_ = 0;
    doc_ = start;
    const DocId limit = start + kUnionWindow;
    for (std::size_t i = 0; i < children_.size();) {
      auto& child = stream_of(children_[i]);
      DocId doc = child.current_doc();
      while (doc < limit && doc != kEndDoc) {
        const std::uint32_t slot = doc - start;
        words_[slot / 64] |= std::uint64_t{1} << (slot % 64);
        if constexpr (kScoring) (*scores_)[slot] += child.score();
        doc = child.next_doc();
      }
      if (doc == kEndDoc) {
        swap_remove(children_, i);
      } else {
        ++i;
      }
    }
    return true;
  }

  std::vector<Child> children_;
  std::array<std::uint64_t, kWords> words_;
  std::unique_ptr<std::array<float, kUnionWindow>> scores_;  // summing form only
  std::uint32_t cursor_ = kWords;  // word being read; kWords = window consumed
  DocId window_start_ = 0;
  DocId doc_ = 0;
  float score_ = 0.0f;
  std::uint32_t num_docs_;
};

}  // namespace obrinda::query
