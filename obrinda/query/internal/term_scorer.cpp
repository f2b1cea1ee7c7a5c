#include "obrinda/query/internal/term_scorer.hpp"

namespace obrinda::query {

SkipOutcome TermScorer::skip_to_doc_checked(DocId target) {
  const auto [found, doc] = postings_.seek_exact(target);
  if (found) return SkipOutcome::make_found();
  return SkipOutcome::beyond(target >= kEndDoc ? kEndDoc : doc);
}

scoring::Explanation TermScorer::explain() const {
  return weight_.explain(fieldnorms_.fieldnorm_id(postings_.doc()), postings_.term_freq());
}

void TermScorer::for_each_pruning(float threshold,
                                  const std::function<float(DocId, float)>& callback) {
  postings::BlockSegmentPostings& block = postings_.block_cursor();
  DocId target = postings_.doc();
  if (target == kEndDoc) return;
  for (;;) {
    if (threshold > block.block_max_score(fieldnorms_, weight_)) {
      const DocId last = block.last_doc_in_block();
      if (last == kEndDoc) return;
      target = last + 1;
      block.shallow_seek(target);
      continue;
    }
    const DocId last = block.last_doc_in_block();
    for (std::size_t i = block.skip_to_block(target); i < postings::kBlockLen; ++i) {
      const DocId doc = block.doc(i);
      if (doc == kEndDoc) return;
      const float score = weight_.score(fieldnorms_.fieldnorm_id(doc), block.freq(i));
      if (score > threshold) threshold = callback(doc, score);
      if (doc >= last) break;
    }
    if (last == kEndDoc) return;
    target = last + 1;
    block.shallow_seek(target);
  }
}

}  // namespace obrinda::query
