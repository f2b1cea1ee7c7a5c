#pragma once
// BM25 (K1 = 1.2, B = 0.75) in single precision, bit for bit as scores and block maxima are
// compared: everything that does not depend on one document (idf, final multiplier, one length
// normaliser per fieldnorm id) is computed once per term and segment or query.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <span>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/scoring/explanation.hpp"
#include "obrinda/schema/field.hpp"

namespace obrinda::schema {
class Term;
}  // namespace obrinda::schema

namespace obrinda::scoring {

inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;
inline constexpr float kBm25K1Plus1 = 2.2f;

class Bm25TermWeight {
 public:
  using NormCache = std::array<float, 256>;

  float weight() const { return weight_; }
  float average_fieldnorm() const { return average_fieldnorm_; }
  const NormCache& cache() const { return *cache_; }
  // The idf node; none for a weight built without one. A weight built from statistics keeps
  // only their two numbers and makes the node when asked (explanations are rare, weights are
  // built for every term of every query).
  std::optional<Explanation> idf_explanation() const;

  // weight * tf / (tf + cache[fieldnorm_id])
  float score(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    const float norm = (*cache_)[fieldnorm_id];
    return weight_ * (tf / (tf + norm));
  }
  // The best score any document can get: fieldnorm id 255 with the largest term frequency.
  float max_score() const { return score_tf(255, 2013265920.0f); }

  // The detailed explanation of one document's score.
  Explanation explain(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const;

  // A copy with the weight multiplied by `boost` (exactly 1.0 leaves it unchanged); the
  // explanation and the cache are shared.
  Bm25TermWeight boost_by(float boost) const;

 private:
  friend Bm25TermWeight build_bm25_term_weight(std::uint64_t, std::uint64_t, float);
  friend Bm25TermWeight bm25_weight_from_explanation(Explanation, float);
  friend Bm25TermWeight bm25_weight_from_idf_sum(float, float);
  friend Bm25TermWeight bm25_weight_from_counts(std::uint64_t, std::uint64_t, float);

  float score_tf(std::uint8_t fieldnorm_id, float tf) const {
    return weight_ * (tf / (tf + (*cache_)[fieldnorm_id]));
  }

  std::shared_ptr<const Explanation> idf_explanation_;
  // With idf_from_counts_, the idf node is bm25_idf_explanation(idf_doc_freq_, idf_num_docs_).
  bool idf_from_counts_ = false;
  std::uint64_t idf_doc_freq_ = 0;
  std::uint64_t idf_num_docs_ = 0;
  float weight_ = 0.0f;
  std::shared_ptr<const NormCache> cache_;
  float average_fieldnorm_ = 0.0f;
};

// ln(1 + (N - n + 0.5) / (n + 0.5)) in f32. Requires n <= N (stops with "N >= n" otherwise).
float bm25_idf(std::uint64_t doc_freq, std::uint64_t num_docs);
// The idf node with its two constants n and N.
Explanation bm25_idf_explanation(std::uint64_t doc_freq, std::uint64_t num_docs);

// The length factors K1 * (1 - B + B * fieldnorm / average) per fieldnorm id, as every weight
// built with `average_fieldnorm` holds them.
std::shared_ptr<const Bm25TermWeight::NormCache> bm25_norm_cache(float average_fieldnorm);
// Without explanation: used by the postings writer for block maxima.
Bm25TermWeight build_bm25_term_weight(std::uint64_t doc_freq, std::uint64_t num_docs,
                                      float average_fieldnorm);
// idf taken from the explanation's value; the explanation stays attached.
Bm25TermWeight bm25_weight_from_explanation(Explanation idf, float average_fieldnorm);
// The weight of one term whose idf node (made when asked) holds n = doc_freq and N = num_docs.
Bm25TermWeight bm25_weight_from_counts(std::uint64_t doc_freq, std::uint64_t num_docs, float average_fieldnorm);
// Scoring disabled: idf node "<no score>" 1.0, weight 2.2, average length 1.
Bm25TermWeight bm25_no_score_weight();
// Several terms of one field: the idf sum under a bare "idf" node.
Bm25TermWeight bm25_weight_from_idf_sum(float idf_sum, float average_fieldnorm);

// The statistics BM25 is built from, over all segments of a searcher (deleted documents
// included).
class Bm25Statistics {
 public:
  virtual ~Bm25Statistics() = default;
  virtual core::EngineResult<std::uint64_t> total_num_tokens(schema::Field field) const = 0;
  virtual core::EngineResult<std::uint64_t> total_num_docs() const = 0;
  virtual core::EngineResult<std::uint64_t> doc_freq(const schema::Term& term) const = 0;
};

// One or more terms of one field (stops on none, or on terms of several fields). One term
// keeps the detailed idf explanation; several sum their idfs under a bare "idf" node.
core::EngineResult<Bm25TermWeight> bm25_weight_for_terms(const Bm25Statistics& statistics,
                                                         std::span<const schema::Term> terms);

}  // namespace obrinda::scoring
