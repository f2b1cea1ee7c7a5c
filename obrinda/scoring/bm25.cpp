/*
 * Turns collection statistics into BM25 term weights: an idf times K1 + 1, together with a table
 * of 256 length factors, so that scoring a document needs just one table read and a little
 * arithmetic. bm25_weight_for_terms is the way in from statistics: it checks the terms, derives
 * the average field length and passes on to a weight builder. The builders get their table from a
 * small per-thread store, so weights with the same average can share one read-only table. Failed
 * reads and impossible counts come back as error results, whereas broken preconditions stop
 * through common::fatal.
 */
#include "obrinda/scoring/bm25.hpp"

#include <bit>
#include <cmath>
#include <string>

#include "obrinda/common/io_error.hpp"
#include "obrinda/fieldnorm/fieldnorm_table.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::scoring {

namespace {

// With an average of 1, a length of 4 goes 3.0, 3.0, 3.25 and ends as 3.9.
std::shared_ptr<const Bm25TermWeight::NormCache> compute_cache(float average_fieldnorm) {
  auto cache = std::make_shared<Bm25TermWeight::NormCache>();
  for (std::size_t id = 0; id < cache->size(); ++id) {
    const float fieldnorm =
        static_cast<float>(fieldnorm::id_to_fieldnorm(static_cast<std::uint8_t>(id)));
    // In this order, each step rounded to f32.
    float v = fieldnorm * kBm25B;
    v = v / average_fieldnorm;
    v = v + (1.0f - kBm25B);
    (*cache)[id] = v * kBm25K1;
  }
  return cache;
}

// The same average comes back for every term of a field until the index changes: the last few
// tables are kept per thread.
std::shared_ptr<const Bm25TermWeight::NormCache> make_cache(float average_fieldnorm) {
  struct Kept {
    std::uint32_t average_bits = 0;
    std::shared_ptr<const Bm25TermWeight::NormCache> cache;
  };
  // Being per thread, the slots need no lock; a table handed out lives on through its shared
  // pointer after its slot is reused.
  thread_local std::array<Kept, 4> kept;
  thread_local std::size_t next = 0;
  // Comparing bits lets a NaN average find its own table again, which a float comparison would
  // not.
  const auto bits = std::bit_cast<std::uint32_t>(average_fieldnorm);
  for (const Kept& k : kept) {
    // An unused slot has average_bits 0, which is also the pattern of 0.0f; without the test of
    // k.cache that average would get a null table.
    if (k.cache && k.average_bits == bits) return k.cache;
  }
  // Slots are refilled in turn, so a fifth distinct average replaces the oldest table.
  Kept& slot = kept[next];
  next = (next + 1) % kept.size();
  slot = {bits, compute_cache(average_fieldnorm)};
  return slot.cache;
}

// A term's document frequency, which statistics read from index files; damaged files can report
// more documents than there are, which the idf cannot take.
core::EngineResult<std::uint64_t> checked_doc_freq(const Bm25Statistics& statistics, const schema::Term& term,
                                                   std::uint64_t num_docs) {
  auto doc_freq = statistics.doc_freq(term);
  if (!doc_freq) return std::unexpected(doc_freq.error());
  // Equality passes, since a term may occur in every document.
  if (*doc_freq > num_docs) {
    return std::unexpected(core::IndexEngineError::data_corruption(
        {std::nullopt, "A term is in " + std::to_string(*doc_freq) + " documents of " + std::to_string(num_docs) + "."}));
  }
  return *doc_freq;
}

}  // namespace

std::shared_ptr<const Bm25TermWeight::NormCache> bm25_norm_cache(float average_fieldnorm) {
  return make_cache(average_fieldnorm);
}

float bm25_idf(std::uint64_t doc_freq, std::uint64_t num_docs) {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge count.
  if (num_docs < doc_freq) {
    common::fatal(std::to_string(num_docs) + " >= " + std::to_string(doc_freq));
  }
  // For n = 1 and N = 10, x is 9.5 and y is 1.5, giving log(7.333) = 1.9924.
  const float x = static_cast<float>(num_docs - doc_freq) + 0.5f;
  const float y = static_cast<float>(doc_freq) + 0.5f;
  return std::log(x / y + 1.0f);
}

Explanation bm25_idf_explanation(std::uint64_t doc_freq, std::uint64_t num_docs) {
  Explanation idf("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", bm25_idf(doc_freq, num_docs));
  idf.add_const("n, number of docs containing this term", static_cast<float>(doc_freq));
  idf.add_const("N, total number of docs", static_cast<float>(num_docs));
  return idf;
}

Bm25TermWeight build_bm25_term_weight(std::uint64_t doc_freq, std::uint64_t num_docs,
                                      float average_fieldnorm) {
  Bm25TermWeight w;
  // K1 + 1 is folded in here once, so score() only multiplies by tf / (tf + norm).
  w.weight_ = bm25_idf(doc_freq, num_docs) * kBm25K1Plus1;
  w.cache_ = make_cache(average_fieldnorm);
  w.average_fieldnorm_ = average_fieldnorm;
  return w;
}

Bm25TermWeight bm25_weight_from_explanation(Explanation idf, float average_fieldnorm) {
  Bm25TermWeight w;
  w.weight_ = idf.value * kBm25K1Plus1;
  // Held by shared pointer, so copying a weight does not copy the tree.
  w.idf_explanation_ = std::make_shared<const Explanation>(std::move(idf));
  w.cache_ = make_cache(average_fieldnorm);
  w.average_fieldnorm_ = average_fieldnorm;
  return w;
}

Bm25TermWeight bm25_weight_from_counts(std::uint64_t doc_freq, std::uint64_t num_docs, float average_fieldnorm) {
  Bm25TermWeight w;
  w.weight_ = bm25_idf(doc_freq, num_docs) * kBm25K1Plus1;
  // A flag is needed because zero is a valid count and cannot mark the numbers as unset.
  w.idf_from_counts_ = true;
  w.idf_doc_freq_ = doc_freq;
  w.idf_num_docs_ = num_docs;
  w.cache_ = make_cache(average_fieldnorm);
  w.average_fieldnorm_ = average_fieldnorm;
  return w;
}

// Hands out a separate node on each call, which explain() can therefore move from.
std::optional<Explanation> Bm25TermWeight::idf_explanation() const {
  if (idf_explanation_) return *idf_explanation_;
  if (idf_from_counts_) return bm25_idf_explanation(idf_doc_freq_, idf_num_docs_);
  return std::nullopt;
}

Bm25TermWeight bm25_weight_from_idf_sum(float idf_sum, float average_fieldnorm) {
  return bm25_weight_from_explanation(Explanation("idf", idf_sum), average_fieldnorm);
}

Bm25TermWeight bm25_no_score_weight() {
  return bm25_weight_from_explanation(Explanation("<no score>", 1.0f), 1.0f);
}

Bm25TermWeight Bm25TermWeight::boost_by(float boost) const {
  Bm25TermWeight copy = *this;
  // NaN differs from 1.0f, so a NaN boost is multiplied in and makes the weight NaN.
  if (boost != 1.0f) copy.weight_ = boost * weight_;
  return copy;
}

Explanation Bm25TermWeight::explain(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const {
  const float tf = static_cast<float>(term_freq);
  const float norm = (*cache_)[fieldnorm_id];
  // Same operations in the same order as score(), so the explained value equals the score exactly.
  // With average 2, length 5 and frequency 3, norm is 2.55 and this node is 3 / 5.55, about 0.54.
  Explanation tf_node("freq / (freq + k1 * (1 - b + b * dl / avgdl))", tf / (tf + norm));
  tf_node.add_const("freq, occurrences of term within document", tf);
  tf_node.add_const("k1, term saturation parameter", kBm25K1);
  tf_node.add_const("b, length normalization parameter", kBm25B);
  tf_node.add_const("dl, length of field",
                    static_cast<float>(fieldnorm::id_to_fieldnorm(fieldnorm_id)));
  tf_node.add_const("avgdl, average length of field", average_fieldnorm_);

  Explanation result("TermQuery, product of...", weight_ * tf_node.value);
  result.add_const("(K1+1)", kBm25K1Plus1);
  // A weight from build_bm25_term_weight has no idf node, so its result has two details instead of
  // three.
  if (auto idf = idf_explanation()) result.add_detail(std::move(*idf));
  result.add_detail(std::move(tf_node));
  return result;
}

core::EngineResult<Bm25TermWeight> bm25_weight_for_terms(const Bm25Statistics& statistics,
                                                         std::span<const schema::Term> terms) {
  if (terms.empty()) common::fatal("Bm25 requires at least one term");
  // The first term sets the field for the rest; this check runs before any statistics are read, so
  // mixed fields stop even when those reads would fail.
  const schema::Field field = terms.front().field();
  for (const schema::Term& term : terms) {
    if (term.field() != field) {
      common::fatal("All terms must belong to the same field. (" + std::to_string(field.id) +
                    " and " + std::to_string(term.field().id) + ")");
    }
  }
  auto total_tokens = statistics.total_num_tokens(field);
  if (!total_tokens) return std::unexpected(total_tokens.error());
  auto num_docs = statistics.total_num_docs();
  if (!num_docs) return std::unexpected(num_docs.error());
  const float average = static_cast<float>(*total_tokens) / static_cast<float>(*num_docs);
  if (terms.size() == 1) {
    auto doc_freq = checked_doc_freq(statistics, terms.front(), *num_docs);
    if (!doc_freq) return std::unexpected(doc_freq.error());
    return bm25_weight_from_counts(*doc_freq, *num_docs, average);
  }
  // Summed in the order of the span, which can affect the last bits; a repeated term counts each
  // time it appears.
  float idf_sum = 0.0f;
  for (const schema::Term& term : terms) {
    auto doc_freq = checked_doc_freq(statistics, term, *num_docs);
    if (!doc_freq) return std::unexpected(doc_freq.error());
    idf_sum += bm25_idf(*doc_freq, *num_docs);
  }
  return bm25_weight_from_idf_sum(idf_sum, average);
}

}  // namespace obrinda::scoring
