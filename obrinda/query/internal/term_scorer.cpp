#include "obrinda/query/internal/term_scorer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace obrinda::query {

scoring::Explanation TermScorer::explain() const {
  return weight_.explain(fieldnorms_.fieldnorm_id(postings_.doc()), postings_.term_freq());
}

double TermScorer::block_score_bound() {
  constexpr double kUnknown = std::numeric_limits<double>::infinity();
  // Covers the rounding of the single-precision steps below and of the scores' own sums.
  constexpr double kMargin = 1.0 + 1e-4;
  const postings::BlockSegmentPostings& block = postings_.block_cursor();
  const postings::BlockInfo& info = block.skip_reader().block_info();
  const float weight = weight_.weight();
  if (!reads_term_freqs() || !(weight >= 0.0f) || std::isinf(weight)) return kUnknown;
  if (!info.bitpacked) {
    // The tail's decoded documents give their own best score.
    if (!block.is_loaded()) return kUnknown;
    return postings_.block_cursor().block_max_score(fieldnorms_, weight_) * kMargin;
  }
  if (!segment_average_) return kUnknown;
  if (!written_norms_) {
    written_norms_ = scoring::bm25_norm_cache(*segment_average_);
    const auto& written = *written_norms_;
    const auto& current = weight_.cache();
    double ratio = 1.0;
    for (std::size_t id = 0; id < written.size(); ++id) {
      if (!(written[id] > 0.0f) || !(current[id] > 0.0f) || std::isinf(written[id])) {
        ratio = 0.0;
        break;
      }
      ratio = std::min(ratio, static_cast<double>(current[id]) / static_cast<double>(written[id]));
    }
    length_ratio_ = ratio;
  }
  if (!(length_ratio_ > 0.0)) return kUnknown;
  // The writer kept the pair of the best tf / (tf + norm) under its own factors w: every
  // document has tf / w <= r = f / (1 - f) for that best f. This weight's factors are at
  // least m * w (m = length_ratio_), so tf / (tf + norm) <= r / (r + m).
  const float tf = static_cast<float>(info.block_wand_term_freq);
  const float best = tf / (tf + (*written_norms_)[info.block_wand_fieldnorm_id]);
  if (std::isnan(best)) return kUnknown;
  if (!(best < 1.0f)) return weight * kMargin;
  const double ratio = static_cast<double>(best) / (1.0 - static_cast<double>(best));
  return static_cast<double>(weight) * (ratio / (ratio + length_ratio_)) * kMargin;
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
