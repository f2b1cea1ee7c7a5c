/*
 * Tests the term scorer on postings written and read back for a single term "a". A fixture draws
 * document lengths, writes the postings and hands out independent scorers over them. The scores
 * are compared with the BM25 formula, the pruned traversal with an exhaustive ranking, and the
 * cursor moves with fixed answers and a random model. The decoded-block counter shows that pruning
 * really skips blocks, which equal results alone would not prove.
 */
#include "obrinda/query/internal/term_scorer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "obrinda/postings/test_postings.hpp"
#include "obrinda/query/internal/stream_model_check.hpp"
#include "obrinda/query/internal/traversal.hpp"

namespace obrinda::query {
namespace {

using postings::testing::Doc;
using postings::testing::write_field;
using schema::IndexRecordOption;

// The length 1 leaves out the literal's terminating zero; the literal has static storage, so the
// span stays valid.
std::span<const std::uint8_t> key_a() { return {reinterpret_cast<const std::uint8_t*>("a"), 1}; }

// Keeps the documents and norm ids next to the written postings, so that tests can work out
// expected values from the same input.
struct Fixture {
  std::vector<Doc> docs;
  std::vector<std::uint8_t> norm_ids;  // per document
  postings::testing::Written written;
  fieldnorm::FieldnormReader norms{common::OwnedBytes()};

  Fixture(std::vector<Doc> docs_, std::uint32_t max_doc, std::uint32_t seed) : docs(std::move(docs_)) {
    // A term occurs at most as often as its field has tokens: each document's length is at
    // least its term frequency (the bound of a block that is not decoded yet relies on it).
    std::mt19937 rng(seed);
    // Every document of the segment needs a norm id, also those without the term; the loop over
    // docs then overwrites the ids of those that hold it.
    norm_ids.resize(max_doc);
    for (auto& id : norm_ids) id = static_cast<std::uint8_t>(1 + rng() % 60);
    for (const Doc& d : docs) {
      norm_ids[d.id] = fieldnorm::fieldnorm_to_id(d.tf + static_cast<std::uint32_t>(rng() % 60));
      // An id may stand for a shorter length than the one asked for; the next id up restores a
      // length of at least the term frequency.
      if (fieldnorm::id_to_fieldnorm(norm_ids[d.id]) < d.tf) ++norm_ids[d.id];
    }
    norms = fieldnorm::FieldnormReader(common::OwnedBytes(norm_ids));
    written = write_field({{"a", docs}}, IndexRecordOption::kWithFreqs, true, norms, 20 * max_doc);
  }
  // Each call reads the postings anew, so every scorer is a separate cursor on the first document.
  // No segment average is passed, which means block_score_bound would answer +infinity for
  // bitpacked blocks.
  TermScorer scorer(const scoring::Bm25TermWeight& weight) const {
    auto p = written.reader(IndexRecordOption::kWithFreqs).read_postings(key_a(), IndexRecordOption::kWithFreqs);
    EXPECT_TRUE(p && *p);
    return TermScorer(std::move(**p), norms, weight);
  }
};

// Shuffles all ids, keeps the first n and sorts them, which gives n distinct ascending ids; n must
// not exceed max_doc, or resize would add zeros. About one document in twenty gets a term
// frequency from 1 to 40, the rest 1 to 3, so a few stand out for pruning to find.
std::vector<Doc> random_docs(std::uint32_t max_doc, std::uint32_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> ids(max_doc);
  for (std::uint32_t i = 0; i < max_doc; ++i) ids[i] = i;
  std::shuffle(ids.begin(), ids.end(), rng);
  ids.resize(n);
  std::sort(ids.begin(), ids.end());
  std::vector<Doc> docs;
  for (auto id : ids) docs.push_back({id, static_cast<std::uint32_t>(1 + (rng() % 20 == 0 ? rng() % 40 : rng() % 3)), {}});
  return docs;
}

TEST(TermScorerTest, ScoresAreBm25OfEachDocument) {
  // Three documents, checked against the formula written out here.
  Fixture f({{1, 1, {}}, {4, 3, {}}, {7, 2, {}}}, 10, 1);
  const float avgdl = 20.0f;
  auto weight = scoring::build_bm25_term_weight(3, 10, avgdl);
  TermScorer scorer = f.scorer(weight);
  std::vector<std::pair<DocId, float>> got;
  for_each_scored(scorer, [&](DocId d, float s) { got.emplace_back(d, s); });
  ASSERT_EQ(got.size(), 3u);
  // Three of ten documents hold the term: ln(1 + 7.5 / 3.5), about 1.145.
  const float idf = std::log(1.0f + (10.0f - 3.0f + 0.5f) / (3.0f + 0.5f));
  for (std::size_t i = 0; i < 3; ++i) {
    const float tf = static_cast<float>(f.docs[i].tf);
    // The length is decoded from the norm id, because the scorer sees only that id and not the
    // length it was made from.
    const float dl = static_cast<float>(fieldnorm::id_to_fieldnorm(f.norm_ids[f.docs[i].id]));
    // BM25 with k1 = 1.2 and b = 0.75, where 2.2 is k1 + 1. With tf 1 and a length equal to the
    // average, the fraction is 2.2 / 2.2 and the score is the idf itself.
    const float expected = idf * 2.2f * tf / (tf + 1.2f * (0.25f + 0.75f * dl / avgdl));
    EXPECT_EQ(got[i].first, f.docs[i].id);
    EXPECT_NEAR(got[i].second, expected, 1e-5f * expected);
  }
  // Boost 2.0 doubles every score.
  TermScorer boosted = f.scorer(weight.boost_by(2.0f));
  TermScorer plain = f.scorer(weight);
  // Both cursors run over the same postings and move together, so the end of one is the end of the
  // other.
  for (; plain.current_doc() != kEndDoc; plain.next_doc(), boosted.next_doc()) {
    // Doubling a float changes only its exponent, so exact equality is expected here and no
    // tolerance is needed.
    EXPECT_EQ(boosted.score(), 2.0f * plain.score());
  }
  // A field without norms: every document scores as length 1.
  auto postings = f.written.reader(IndexRecordOption::kWithFreqs).read_postings(key_a(), IndexRecordOption::kWithFreqs);
  ASSERT_TRUE(postings && *postings);
  TermScorer constant(std::move(**postings), fieldnorm::FieldnormReader::constant(10, 1), weight);
  // The scorer stands on its first document, 1, whose term frequency is 1.
  EXPECT_EQ(constant.score(), weight.score(fieldnorm::fieldnorm_to_id(1), 1));
  EXPECT_EQ(constant.explain().value, constant.score());
}

TEST(TermScorerTest, PruningMatchesBruteForceTopK) {
  for (std::uint32_t seed = 0; seed < 6; ++seed) {
    Fixture f(random_docs(20'000, 3'000 + seed * 700, seed), 20'000, seed);
    auto weight = scoring::build_bm25_term_weight(f.docs.size(), 20'000, 20.0f);
    // Brute force: every score; the best 10.
    std::vector<std::pair<float, DocId>> all;
    TermScorer every = f.scorer(weight);
    for_each_scored(every, [&](DocId d, float s) { all.emplace_back(s, d); });
    // Ties go to the smaller id. The pruned run passes on only scores strictly above the
    // threshold, so a later document equal to the tenth never enters, and both rankings need this
    // order to agree.
    std::sort(all.begin(), all.end(), [](auto a, auto b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    all.resize(10);

    // Pruned: a top-10 heap whose threshold is the tenth best score.
    std::vector<std::pair<float, DocId>> top;
    TermScorer pruned = f.scorer(weight);
    // Starting from the lowest finite float lets every document through until ten are held; from
    // then on the tenth best score is the threshold.
    pruned.for_each_pruning(-3.4028235e38f, [&](DocId d, float s) {
      top.emplace_back(s, d);
      std::sort(top.begin(), top.end(), [](auto a, auto b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
      if (top.size() > 10) top.pop_back();
      return top.size() == 10 ? top.back().first : -3.4028235e38f;
    });
    EXPECT_EQ(top, all) << seed;

    // Skipping happened: fewer blocks decoded than the term has.
    EXPECT_LT(pruned.postings().block_cursor().blocks_decoded(), f.docs.size() / 128);
  }
}

TEST(TermScorerTest, ThresholdAboveEveryBlockDecodesNothingMore) {
  Fixture f(random_docs(5'000, 1'000, 3), 5'000, 3);
  auto weight = scoring::build_bm25_term_weight(1'000, 5'000, 20.0f);
  TermScorer scorer = f.scorer(weight);
  EXPECT_EQ(scorer.postings().block_cursor().blocks_decoded(), 1u);  // the one opened
  int calls = 0;
  // Twice the weight's maximum lies above every block's bound, so the traversal goes from block to
  // block with shallow_seek and never reaches a document.
  scorer.for_each_pruning(weight.max_score() * 2.0f, [&](DocId, float) { ++calls; return 0.0f; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(scorer.postings().block_cursor().blocks_decoded(), 1u);
}

TEST(TermScorerTest, CursorMoves) {
  Fixture f(random_docs(3'000, 600, 9), 3'000, 9);
  auto weight = scoring::build_bm25_term_weight(600, 3'000, 20.0f);
  TermScorer scorer = f.scorer(weight);
  EXPECT_EQ(scorer.kind(), ScorerKind::kTerm);
  EXPECT_EQ(scorer.estimate_size(), 600u);
  EXPECT_EQ(scorer.skip_to_doc_checked(f.docs[300].id), SkipOutcome::make_found());
  const DocId gap = f.docs[400].id - 1;
  // If the two documents are neighbours, the id just below is itself a match and would be found,
  // so the check applies only to a real gap.
  if (gap != f.docs[399].id) {
    EXPECT_EQ(scorer.skip_to_doc_checked(gap), SkipOutcome::beyond(f.docs[400].id));
  }
  EXPECT_EQ(scorer.skip_to_doc_checked(kEndDoc), SkipOutcome::beyond(kEndDoc));
  // Uses a fresh scorer, since count_all starts at the current document and the one above has
  // already moved.
  EXPECT_EQ(f.scorer(weight).count_all(), 600u);
}

TEST(TermScorerTest, RandomMovesMatchAModel) {
  std::mt19937 rng(17);
  for (std::uint32_t round = 0; round < 12; ++round) {
    const std::uint32_t max_doc = 500 + rng() % 6'000;
    Fixture f(random_docs(max_doc, 1 + rng() % (max_doc / 2), round), max_doc, round);
    std::vector<DocId> model;
    for (const Doc& d : f.docs) model.push_back(d.id);
    TermScorer scorer = f.scorer(scoring::build_bm25_term_weight(model.size(), max_doc, 20.0f));
    // Odd rounds make jumps of up to 60 ids and even rounds up to 700, to cover both near and far
    // seeks.
    testing::check_against_model(scorer, model, rng, 300, round % 2 ? 60 : 700);
    // A fatal assertion in the helper returns only from the helper, so the test has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace obrinda::query
