#pragma once
// RequiredOptionalStream: should clauses that only add score to must clauses.

#include <optional>

#include "obrinda/query/internal/stream_child.hpp"

namespace obrinda::query {

// The documents of `required`, scored with the optional stream's score added where it holds
// them; the optional stream moves only when a score is asked for.
class RequiredOptionalStream final : public ScoredDocStream {
 public:
  RequiredOptionalStream(BoxedScorer required, BoxedScorer optional)
      : required_(std::move(required)), optional_(std::move(optional)) {}

  DocId next_doc() override {
    cached_.reset();
    return required_->next_doc();
  }
  DocId skip_to_doc(DocId target) override {
    cached_.reset();
    return required_->skip_to_doc(target);
  }
  SkipOutcome skip_to_doc_checked(DocId target) override {
    cached_.reset();
    return required_->skip_to_doc_checked(target);
  }
  DocId current_doc() const override { return required_->current_doc(); }
  std::uint32_t estimate_size() const override { return required_->estimate_size(); }
  std::uint64_t cost() const override { return required_->cost(); }
  float score() override;

 private:
  std::optional<float> cached_;
  BoxedScorer required_;
  BoxedScorer optional_;
};

}  // namespace obrinda::query
