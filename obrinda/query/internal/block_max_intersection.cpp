#include "obrinda/query/internal/block_max_intersection.hpp"

#include <algorithm>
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
  std::vector<TermScorer*> terms{&intersection.left(), &intersection.right()};
  for (BoxedScorer& other : intersection.others()) {
    TermScorer* term = scorer_cast<TermScorer>(other.get());
    if (term == nullptr) return score_every_document(intersection, threshold, callback);
    terms.push_back(term);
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
