#pragma once
// TermScorer: the documents of one term in one segment, scored with BM25 from their term
// frequency and fieldnorm id; the weight carries the idf and the boost.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "obrinda/fieldnorm/fieldnorm_reader.hpp"
#include "obrinda/postings/segment_postings.hpp"
#include "obrinda/scoring/bm25.hpp"
#include "obrinda/query/internal/scorer.hpp"

namespace obrinda::query {

class TermScorer final : public ScoredDocStream {
 public:
  static constexpr ScorerKind kKind = ScorerKind::kTerm;

  // `segment_average_fieldnorm`: the average length the segment's writer chose its block
  // maxima with, when the field has norms; without it only the tail block is bounded.
  TermScorer(postings::SegmentPostings postings, fieldnorm::FieldnormReader fieldnorms,
             scoring::Bm25TermWeight weight, std::optional<float> segment_average_fieldnorm = std::nullopt)
      : postings_(std::move(postings)),
        fieldnorms_(std::move(fieldnorms)),
        weight_(std::move(weight)),
        segment_average_(segment_average_fieldnorm) {}
  ScorerKind kind() const override { return kKind; }

  DocId next_doc() override { return postings_.advance(); }
  DocId skip_to_doc(DocId target) override { return postings_.seek(target); }
  SkipOutcome skip_to_doc_checked(DocId target) override {
    const auto [found, doc] = postings_.seek_exact(target);
    if (found) return SkipOutcome::make_found();
    return SkipOutcome::beyond(target >= kEndDoc ? kEndDoc : doc);
  }
  std::size_t fill_doc_buffer(DocBuffer buffer) override { return postings_.fill_buffer(buffer); }
  DocId current_doc() const override { return postings_.doc(); }
  std::uint32_t estimate_size() const override { return postings_.doc_freq(); }
  std::uint32_t count_alive(const common::ReadOnlyBitSet& alive) override { return postings_.count(alive); }
  std::uint32_t count_all() override { return postings_.count_including_deleted(); }
  float score() override {
    return weight_.score(fieldnorms_.fieldnorm_id(postings_.doc()), postings_.term_freq());
  }

  // The current document's score explained (fieldnorm, term frequency and the weight).
  scoring::Explanation explain() const;

  // Block-max access for pruning unions: the bound of the current skip block's scores, its
  // last document, and moving the skip data without decoding.
  float block_max_score() { return postings_.block_cursor().block_max_score(fieldnorms_, weight_); }
  DocId last_doc_in_block() const { return postings_.block_cursor().last_doc_in_block(); }
  void shallow_seek(DocId target) { postings_.block_cursor().shallow_seek(target); }
  float max_score() const { return weight_.max_score(); }
  // At least the score of every document of the current skip block, also when the block's
  // best (fieldnorm, term frequency) pair was chosen under another average length than this
  // weight's (segments of one searcher differ); +infinity when nothing is known. The block
  // maxima alone bound the scores only under the writer's own average.
  double block_score_bound();

  // Calls `callback` for each document scoring strictly above the threshold (its answer is
  // the new threshold), skipping whole blocks whose bound cannot beat it, undecoded. Consumes
  // the scorer.
  void for_each_pruning(float threshold, const std::function<float(DocId, float)>& callback);

  const postings::SegmentPostings& postings() const { return postings_; }
  // Whether the postings decode term frequencies (only such scorers can form a pruning union).
  bool reads_term_freqs() const {
    return postings_.block_cursor().freq_read_mode() == postings::FreqReadMode::kReadFreq;
  }

 private:
  postings::SegmentPostings postings_;
  fieldnorm::FieldnormReader fieldnorms_;
  scoring::Bm25TermWeight weight_;
  std::optional<float> segment_average_;
  // Filled on the first bitpacked bound: the writer's length factors and the smallest ratio of
  // this weight's factors to them (at most 1).
  std::shared_ptr<const scoring::Bm25TermWeight::NormCache> written_norms_;
  double length_ratio_ = 0.0;
};

}  // namespace obrinda::query
