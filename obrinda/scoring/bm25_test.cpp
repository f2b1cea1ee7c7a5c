/*
 * Checks the BM25 arithmetic against known values, then the weights, explanations and errors built
 * on it. Exact comparisons are used where the expected value repeats the code's own float
 * operations, and tolerant ones where it is a decimal literal or a differently arranged formula.
 * The last test drives the whole path from statistics to weight through a fake with fixed totals.
 * Death tests cover the preconditions that end the process instead of returning an error.
 */
#include "obrinda/scoring/bm25.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "obrinda/schema/term.hpp"

namespace obrinda::scoring {
namespace {

TEST(Bm25Test, IdfAndWeightValues) {
  EXPECT_FLOAT_EQ(bm25_idf(1, 10), 1.9924302f);
  EXPECT_EQ(build_bm25_term_weight(1, 10, 1.0f).weight(), bm25_idf(1, 10) * 2.2f);
  EXPECT_FLOAT_EQ(build_bm25_term_weight(1, 10, 1.0f).weight(), 4.3833466f);
  // With n = N = 1 the ratio is 0.5 / 1.5, so the result is log(1.3333).
  EXPECT_FLOAT_EQ(bm25_idf(1, 1), 0.28768212f);
  EXPECT_FLOAT_EQ(build_bm25_term_weight(1, 1, 1.0f).weight(), 0.63290066f);
  // A term in all N documents: small but above zero.
  for (std::uint64_t n : {1u, 100u, 1'000'000u}) {
    // At a million documents the ratio is about 5e-7, still several float steps above 1 once 1 is
    // added, so the logarithm does not collapse to zero.
    EXPECT_GT(bm25_idf(n, n), 0.0f);
    EXPECT_FLOAT_EQ(bm25_idf(n, n), std::log(1.0f + 0.5f / (static_cast<float>(n) + 0.5f)));
  }
  EXPECT_DEATH(bm25_idf(3, 2), "2 >= 3");
}

TEST(Bm25Test, NormCache) {
  auto w = build_bm25_term_weight(1, 10, 1.0f);
  // Ids 0 to 4 stand for lengths 0 to 4. At average 1 the factors start at 1.2 * 0.25 = 0.3 and
  // rise by 1.2 * 0.75 = 0.9 per token.
  const float expected[] = {0.3f, 1.2f, 2.1f, 3.0f, 3.9f};
  for (int id = 0; id < 5; ++id) EXPECT_FLOAT_EQ(w.cache()[id], expected[id]) << id;
  // A field of exactly average length gets K1 itself: 1.2 * (0.25 + 0.75).
  EXPECT_FLOAT_EQ(build_bm25_term_weight(1, 10, 4.0f).cache()[4], 1.2f);
  // Length zero cancels the average, leaving 0.3 whatever the divisor.
  EXPECT_FLOAT_EQ(build_bm25_term_weight(1, 10, 123.0f).cache()[0], 0.3f);
  EXPECT_EQ(w.score(2, 3), w.weight() * (3.0f / (3.0f + w.cache()[2])));
}

TEST(Bm25Test, BoostSharesCacheAndKeepsExplanation) {
  auto w = bm25_weight_from_explanation(bm25_idf_explanation(2, 10), 3.0f);
  auto same = w.boost_by(1.0f);
  EXPECT_EQ(same.weight(), w.weight());
  auto doubled = w.boost_by(2.0f);
  EXPECT_EQ(doubled.weight(), 2.0f * w.weight());
  // Compares addresses: the boosted copy must hold the same table, not an equal one.
  EXPECT_EQ(&doubled.cache(), &w.cache());
  ASSERT_TRUE(doubled.idf_explanation());
  // Compares the whole tree, so a boost must leave the idf node and its constants alone.
  EXPECT_EQ(*doubled.idf_explanation(), *w.idf_explanation());
  EXPECT_TRUE(std::isnan(w.boost_by(NAN).weight()));
}

TEST(Bm25Test, Explanations) {
  Explanation idf = bm25_idf_explanation(2, 10);
  EXPECT_EQ(idf.description, "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  ASSERT_TRUE(idf.details);
  ASSERT_EQ(idf.details->size(), 2u);
  EXPECT_EQ((*idf.details)[0].description, "n, number of docs containing this term");
  EXPECT_EQ((*idf.details)[1].value, 10.0f);

  auto w = bm25_weight_from_explanation(idf, 2.0f);
  Explanation e = w.explain(5, 3);
  EXPECT_EQ(e.description, "TermQuery, product of...");
  EXPECT_EQ(e.value, w.score(5, 3));
  // The order is the K1 + 1 constant, the idf node, then the term frequency node; the indexes
  // below rely on it.
  ASSERT_EQ(e.details->size(), 3u);
  EXPECT_EQ((*e.details)[0].description, "(K1+1)");
  EXPECT_EQ((*e.details)[1], idf);
  const Explanation& tf = (*e.details)[2];
  ASSERT_EQ(tf.details->size(), 5u);
  // Index 3 follows freq, k1 and b; id 5 decodes to a length of 5.
  EXPECT_EQ((*tf.details)[3].description, "dl, length of field");
  EXPECT_EQ((*tf.details)[3].value, 5.0f);

  // Several terms: a bare "idf" node, no details.
  auto sum = bm25_weight_from_idf_sum(1.5f, 2.0f);
  ASSERT_TRUE(sum.idf_explanation());
  EXPECT_EQ(sum.idf_explanation()->description, "idf");
  EXPECT_FALSE(sum.idf_explanation()->details);
  EXPECT_EQ(sum.weight(), 1.5f * 2.2f);
  // Built without statistics: no idf node in the explanation.
  EXPECT_EQ(build_bm25_term_weight(1, 4, 2.0f).explain(1, 1).details->size(), 2u);
}

// Reports 40 tokens in 10 documents for whichever field is asked, hence an average length of 4.
class FakeStatistics final : public Bm25Statistics {
 public:
  std::map<std::string, std::uint64_t> doc_freqs;
  bool fail_tokens = false;
  core::EngineResult<std::uint64_t> total_num_tokens(schema::Field) const override {
    if (fail_tokens) return std::unexpected(core::IndexEngineError::internal_error("no tokens"));
    return 40;
  }
  core::EngineResult<std::uint64_t> total_num_docs() const override { return 10; }
  core::EngineResult<std::uint64_t> doc_freq(const schema::Term& term) const override {
    // at() throws for a text that was not registered, so a test with a forgotten entry fails
    // instead of scoring a frequency of zero.
    return doc_freqs.at(std::string(term.as_str().value_or("")));
  }
};

TEST(Bm25Test, WeightForTermsFromStatistics) {
  FakeStatistics stats;
  stats.doc_freqs = {{"a", 1}, {"b", 3}};
  const schema::Term one[] = {schema::make_text_term(schema::Field{2}, "a")};
  auto w = bm25_weight_for_terms(stats, one);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->weight(), bm25_idf(1, 10) * 2.2f);
  EXPECT_EQ(w->average_fieldnorm(), 4.0f);
  ASSERT_TRUE(w->idf_explanation());
  EXPECT_EQ(w->idf_explanation()->details->size(), 2u);

  const schema::Term two[] = {schema::make_text_term(schema::Field{2}, "a"),
                              schema::make_text_term(schema::Field{2}, "b")};
  auto sum = bm25_weight_for_terms(stats, two);
  ASSERT_TRUE(sum);
  // Starts from 0.0f and adds in term order, just as the code does, so exact equality can be asked
  // for.
  EXPECT_EQ(sum->weight(), (0.0f + bm25_idf(1, 10) + bm25_idf(3, 10)) * 2.2f);
  EXPECT_EQ(sum->idf_explanation()->description, "idf");
  EXPECT_FALSE(sum->idf_explanation()->details);

  // A document frequency above the document count (damaged term infos) is an error, for one
  // term and for several.
  stats.doc_freqs["b"] = 11;
  const schema::Term too_many[] = {schema::make_text_term(schema::Field{2}, "b")};
  auto damaged = bm25_weight_for_terms(stats, too_many);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), core::IndexEngineErrorKind::kDataCorruption);
  // Here "a" is still valid and only the second term is out of range, so the sum already begun
  // must be dropped.
  EXPECT_FALSE(bm25_weight_for_terms(stats, two));

  stats.fail_tokens = true;
  EXPECT_FALSE(bm25_weight_for_terms(stats, one));
  const schema::Term mixed[] = {schema::make_text_term(schema::Field{2}, "a"),
                                schema::make_text_term(schema::Field{3}, "b")};
  // fail_tokens is still set, so dying here shows that the field check precedes the first
  // statistics read.
  EXPECT_DEATH((void)bm25_weight_for_terms(stats, mixed), "All terms must belong to the same field.");
  EXPECT_DEATH((void)bm25_weight_for_terms(stats, {}), "Bm25 requires at least one term");
}

}  // namespace
}  // namespace obrinda::scoring
