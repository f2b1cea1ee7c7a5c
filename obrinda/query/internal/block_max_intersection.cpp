#include "obrinda/query/internal/block_max_intersection.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace obrinda::query {
namespace {

// The plain walk, for intersections with a child that is not a term scorer.
void score_every_document(DocIntersection<TermScorer>& intersection, float threshold,
                          const std::function<float(DocId, float)>& callback) {
  for (DocId doc = intersection.current_doc(); doc != kEndDoc; doc = intersection.next_doc()) {
    const float score = intersection.score();
    if (score > threshold) threshold = callback(doc, score);
  }
}

}  // namespace

void run_block_max_intersection(DocIntersection<TermScorer>& intersection, float threshold,
                                const std::function<float(DocId, float)>& callback) {
  // A few terms' pointers on the stack: most intersections are of two or three.
  constexpr std::size_t kInline = 8;
  const std::size_t count = 2 + intersection.others().size();
  std::array<TermScorer*, kInline> inline_terms;
  std::vector<TermScorer*> many_terms(count > kInline ? count : 0);
  const std::span<TermScorer*> terms(count > kInline ? many_terms.data() : inline_terms.data(), count);
  terms[0] = &intersection.left();
  terms[1] = &intersection.right();
  for (std::size_t i = 2; i < count; ++i) {
    TermScorer* term = scorer_cast<TermScorer>(intersection.others()[i - 2].get());
    if (term == nullptr) return score_every_document(intersection, threshold, callback);
    terms[i] = term;
  }
  // Bounds are never negative: below a threshold of 0 (a collector not yet full) no block can
  // be passed, and the plain walk is cheaper.
  DocId doc = intersection.current_doc();
  while (doc != kEndDoc && !(threshold >= 0.0f)) {
    const float score = intersection.score();
    if (score > threshold) threshold = callback(doc, score);
    doc = intersection.next_doc();
  }
  // Every child stands on or before `target`, which no match below it is missed for.
  DocId target = doc;
  while (target != kEndDoc) {
    // The blocks that may hold `target`, found on the skip data alone, bound every score up to
    // the first of their last documents.
    double bound = 0.0;
    DocId until = kEndDoc;
    for (TermScorer* term : terms) {
      term->shallow_seek(target);
      bound += term->block_score_bound();
      until = std::min(until, term->last_doc_in_block());
    }
    if (threshold >= bound) {
      if (until == kEndDoc) return;
      target = until + 1;
      continue;
    }
    doc = intersection.skip_to_doc(target);
    for (;;) {
      if (doc == kEndDoc) return;
      if (doc > until) {
        target = doc;
        break;
      }
      const float score = intersection.score();
      if (score > threshold) threshold = callback(doc, score);
      if (threshold >= bound || doc == until) {
        // The rest of these blocks cannot pass either, or they are done: the next ones are
        // judged on their skip data before any is decoded.
        if (until == kEndDoc) return;
        target = until + 1;
        break;
      }
      doc = intersection.next_doc();
    }
  }
}

}  // namespace obrinda::query
