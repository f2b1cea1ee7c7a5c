#include "obrinda/query/internal/traversal.hpp"

#include <array>

#include "obrinda/query/internal/block_max_intersection.hpp"

namespace obrinda::query {

std::uint32_t count_matches(ScoredDocStream& scorer, const common::ReadOnlyBitSet* alive) {
  return alive != nullptr ? scorer.count_alive(*alive) : scorer.count_all();
}

void for_each_scored(ScoredDocStream& scorer, const std::function<void(DocId, float)>& callback) {
  for (DocId doc = scorer.current_doc(); doc != kEndDoc; doc = scorer.next_doc()) {
    callback(doc, scorer.score());
  }
}

void for_each_unscored(ScoredDocStream& scorer,
                       const std::function<void(std::span<const DocId>)>& callback) {
  std::array<DocId, kDocBufferLen> buffer;
  std::size_t n;
  do {
    n = scorer.fill_doc_buffer(buffer);
    callback(std::span<const DocId>(buffer.data(), n));
  } while (n == kDocBufferLen);
}

void for_each_pruning(float threshold, ScoredDocStream& scorer,
                      const std::function<float(DocId, float)>& callback) {
  if (auto* intersection = scorer_cast<DocIntersection<TermScorer>>(&scorer)) {
    run_block_max_intersection(*intersection, threshold, callback);
    return;
  }
  if (scorer.kind() == ScorerKind::kConstScore) {
    // Every document scores the same: once the threshold reaches that score no later document
    // can pass it, so the walk ends there instead of visiting the rest.
    for (DocId doc = scorer.current_doc(); doc != kEndDoc; doc = scorer.next_doc()) {
      const float score = scorer.score();
      if (!(score > threshold)) return;
      threshold = callback(doc, score);
      if (!(score > threshold)) return;  // before advancing: the next match may lie far ahead
    }
    return;
  }
  for (DocId doc = scorer.current_doc(); doc != kEndDoc; doc = scorer.next_doc()) {
    const float score = scorer.score();
    if (score > threshold) threshold = callback(doc, score);
  }
}

}  // namespace obrinda::query
