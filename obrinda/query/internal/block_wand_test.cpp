/*
 * Compares pruned top-K retrieval over unions of terms with scoring every match. Random segments
 * are queried through for_each_pruning, with a heap feeding the K-th best score back as the
 * threshold, and the result is checked against the exhaustive hits. A second test pins the two
 * extremes: a threshold no document can beat, and one that never rises.
 */
#include "obrinda/query/internal/block_wand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/internal/word_corpus_test_support.hpp"

namespace obrinda::query {
namespace {

using namespace testing;

BooleanQuery should_terms(const std::vector<std::size_t>& words) { return word_terms(Occur::kShould, words); }

// The top-documents collector's loop: the threshold is the K-th best score once K are held.
Hits top_k_pruned(const CompiledQuery& query, const index::SegmentReader& segment, std::size_t k) {
  Hits heap;  // min-heap on score
  // The reversed comparison puts the lowest kept score at the front, where it serves as the
  // threshold and is the first to be evicted.
  auto later = [](const auto& a, const auto& b) { return a.second > b.second; };
  DocId last = 0;
  // Needed because document 0 is a valid first hit but is not greater than the initial value of
  // last.
  bool first = true;
  auto done = query.for_each_pruning(kLowestScore, segment, [&](DocId doc, float score) {
    EXPECT_TRUE(first || doc > last) << "documents in increasing order, once each";
    first = false;
    last = doc;
    heap.emplace_back(doc, score);
    std::push_heap(heap.begin(), heap.end(), later);
    if (heap.size() > k) {
      std::pop_heap(heap.begin(), heap.end(), later);
      heap.pop_back();
    }
    // Until k hits are held the threshold stays at its lowest, so no candidate is pruned too
    // early.
    return heap.size() == k ? heap.front().second : kLowestScore;
  });
  EXPECT_TRUE(done);
  return heap;
}

TEST(BlockWandTest, TopKEqualsExhaustiveScoringOnRandomIndexes) {
  std::mt19937 rng(116);
  for (int round = 0; round < 4; ++round) {
    TestIndex index(body_schema());
    const std::uint32_t max_doc = 2000 + static_cast<std::uint32_t>(rng() % 4000);
    auto segment = index.segment(random_word_docs(rng, max_doc, 30));
    FakeSearcher searcher(index.schema(), {segment});
    for (int q = 0; q < 6; ++q) {
      std::vector<std::size_t> words{0, 1, 2, 3, 4, 5, 6, 7};
      std::shuffle(words.begin(), words.end(), rng);
      // Two to four distinct words, since the list was shuffled before being cut.
      words.resize(2 + rng() % 3);
      auto compiled = expect_ok(should_terms(words).compile(ScoringContext::enabled(searcher)));
      auto assembled =
          expect_ok(dynamic_cast<const BooleanCompiledQuery&>(*compiled).build_boolean_scorer(*segment, 1.0f, true));
      // Only a plain list of term scorers can go to run_block_max_wand, so this guards against
      // comparing some other path with itself.
      ASSERT_TRUE(std::holds_alternative<std::vector<TermScorer>>(assembled));

      const Hits all = scored_hits(*compiled, *segment);
      // Documents that do not match keep -1, so a pruned hit on one of them fails the score
      // comparison below.
      std::vector<float> exhaustive(max_doc, -1.0f);
      for (const auto& [doc, score] : all) exhaustive[doc] = score;
      std::vector<float> best;
      for (const auto& hit : all) best.push_back(hit.second);
      std::sort(best.rbegin(), best.rend());

      for (std::size_t k : {1u, 10u, 100u}) {
        Hits top = top_k_pruned(*compiled, *segment, k);
        std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        ASSERT_EQ(top.size(), std::min(k, best.size()));
        for (std::size_t i = 0; i < top.size(); ++i) {
          // Sums may add the same scores in another order.
          EXPECT_NEAR(top[i].second, best[i], 1e-5f * best[i]) << "k=" << k << " rank " << i;
          // Tied documents may be kept in either order, so each hit is checked against its own
          // document's score rather than against the id at that rank.
          EXPECT_NEAR(top[i].second, exhaustive[top[i].first], 1e-5f * best[i]);
        }
      }
    }
  }
}

TEST(BlockWandTest, ThresholdAtTheSumOfBoundsCallsNothing) {
  std::mt19937 rng(7);
  TestIndex index(body_schema());
  auto segment = index.segment(random_word_docs(rng, 1500, 30));
  FakeSearcher searcher(index.schema(), {segment});
  auto compiled = expect_ok(should_terms({0, 3, 6}).compile(ScoringContext::enabled(searcher)));
  auto assembled =
      expect_ok(dynamic_cast<const BooleanCompiledQuery&>(*compiled).build_boolean_scorer(*segment, 1.0f, true));
  auto& scorers = std::get<std::vector<TermScorer>>(assembled);
  // A pivot needs a sum of bounds strictly above the threshold. Starting at the sum of all three
  // bounds therefore leaves no pivot, and the run ends before any callback.
  float bound = 0.0f;
  for (const auto& s : scorers) bound += s.max_score();

  int calls = 0;
  run_block_max_wand(std::move(scorers), bound, [&](DocId, float) { return float(++calls); });
  EXPECT_EQ(calls, 0);

  // From the lowest threshold every document of the union reaches the callback once.
  std::size_t seen = 0;
  // Always answering with the lowest score keeps the threshold from rising, so nothing may be
  // skipped.
  ASSERT_TRUE(compiled->for_each_pruning(kLowestScore, *segment, [&](DocId, float) { ++seen; return kLowestScore; }));
  EXPECT_EQ(seen, scored_hits(*compiled, *segment).size());
}

}  // namespace
}  // namespace obrinda::query
