/*
 * Computes the combined score on demand and keeps it until the next move; an optional stream
 * already past the document adds nothing, since it cannot go back.
 */
#include "obrinda/query/internal/required_optional.hpp"

namespace obrinda::query {

float RequiredOptionalStream::score() {
  if (cached_) return *cached_;
  const DocId doc = required_->current_doc();
  float sum = 0.0f + required_->score();
  if (optional_->current_doc() <= doc && optional_->skip_to_doc(doc) == doc) sum += optional_->score();
  cached_ = sum;
  return sum;
}

}  // namespace obrinda::query
