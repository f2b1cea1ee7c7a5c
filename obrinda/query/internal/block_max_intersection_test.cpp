#include "obrinda/query/internal/block_max_intersection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/internal/word_corpus_test_support.hpp"

namespace obrinda::query {
namespace {

using namespace testing;

BooleanQuery must_terms(const std::vector<std::size_t>& words) { return word_terms(Occur::kMust, words); }

// (document, score bits) of each call a top-K collector's callback receives.
using Calls = std::vector<std::pair<DocId, std::uint32_t>>;

// The top-documents collector: the threshold is the K-th best score once K are held.
class TopK {
 public:
  explicit TopK(std::size_t k) : k_(k) {}
  float operator()(DocId doc, float score) {
    calls.emplace_back(doc, std::bit_cast<std::uint32_t>(score));
    heap_.push_back(score);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    if (heap_.size() > k_) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      heap_.pop_back();
    }
    return heap_.size() == k_ ? heap_.front() : kLowestScore;
  }
  Calls calls;

 private:
  std::size_t k_;
  std::vector<float> heap_;
};

// The plain walk: every document scored, the same callback rule.
Calls plain_calls(const CompiledQuery& query, const index::SegmentReader& segment, std::size_t k) {
  TopK top(k);
  float threshold = kLowestScore;
  for (const auto& [doc, score] : scored_hits(query, segment)) {
    if (score > threshold) threshold = top(doc, score);
  }
  return top.calls;
}

Calls pruned_calls(const CompiledQuery& query, const index::SegmentReader& segment, std::size_t k) {
  TopK top(k);
  EXPECT_TRUE(query.for_each_pruning(kLowestScore, segment, [&](DocId doc, float score) { return top(doc, score); }));
  return top.calls;
}

TEST(BlockMaxIntersectionTest, CallsEqualThePlainWalkOverSegmentsOfUnlikeLengths) {
  std::mt19937 rng(87);
  std::size_t compared = 0;
  for (int round = 0; round < 3; ++round) {
    // Segments of short and of long documents: each writer chose its block maxima under an
    // average length far from the searcher's.
    TestIndex index(body_schema());
    std::vector<SegmentPtr> segments;
    for (std::uint32_t longest : {3u, 40u, 12u}) {
      segments.push_back(index.segment(random_word_docs(rng, 1500 + static_cast<std::uint32_t>(rng() % 3000), longest)));
    }
    FakeSearcher searcher(index.schema(), segments);
    for (int q = 0; q < 8; ++q) {
      std::vector<std::size_t> words{0, 1, 2, 3, 4, 5, 6, 7};
      std::shuffle(words.begin(), words.end(), rng);
      words.resize(2 + q % 2);
      auto compiled = expect_ok(must_terms(words).compile(ScoringContext::enabled(searcher)));
      for (const auto& segment : segments) {
        auto assembled =
            expect_ok(dynamic_cast<const BooleanCompiledQuery&>(*compiled).build_boolean_scorer(*segment, 1.0f, true));
        auto* boxed = std::get_if<BoxedScorer>(&assembled);
        ASSERT_NE(boxed, nullptr);
        const bool pruned = scorer_cast<DocIntersection<TermScorer>>(boxed->get()) != nullptr;
        for (std::size_t k : {1u, 10u, 100u}) {
          const Calls plain = plain_calls(*compiled, *segment, k);
          ASSERT_EQ(pruned_calls(*compiled, *segment, k), plain) << "round " << round << " query " << q << " k " << k;
          if (pruned && !plain.empty()) ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 100u);
}

// `count` documents of `w1` and `w2` each `tf` times and `filler` more words.
void add_docs(std::vector<CompactDocument>& docs, int count, int tf, int filler, const char* filler_word = "w0") {
  std::string text;
  for (int i = 0; i < tf; ++i) text += "w1 w2 ";
  for (int i = 0; i < filler; ++i) text += std::string(filler_word) + " ";
  for (int i = 0; i < count; ++i) docs.push_back(doc({{kBody.id, {text}}}));
}

TEST(BlockMaxIntersectionTest, ABlockWhoseBestPairWasChosenUnderAnotherAverageStillBoundsItsDocuments) {
  // The second full block's best document under the writer's average length is not its best
  // under the searcher's, whose average another segment moves far away; the first block sets a
  // threshold between the two.
  struct Case {
    const char* name;
    int first_tf, first_filler;  // the first block's 128 documents
    int second_filler;           // the second block's 126 plain documents (tf 1)
    int short_filler;            // document 128: tf 1
    int long_tf, long_filler;    // document 129
    int segment_fillers, segment_filler_len, other_docs, other_len;
    DocId expected;
  };
  const Case cases[] = {
      // A long segment in a short index: the writer preferred the frequent long document.
      {"long segment", 1, 4, 4, 0, 5, 30, 300, 80, 20'000, 1, 128},
      // A short segment in a long index: the writer preferred the short document.
      {"short segment", 2, 0, 14, 0, 5, 6, 2'000, 1, 3'000, 100, 129},
  };
  for (const Case& c : cases) {
    TestIndex index(body_schema());
    std::vector<CompactDocument> docs;
    add_docs(docs, 128, c.first_tf, c.first_filler);
    add_docs(docs, 1, 1, c.short_filler);
    add_docs(docs, 1, c.long_tf, c.long_filler);
    add_docs(docs, 126, 1, c.second_filler);
    add_docs(docs, 10, c.first_tf, c.first_filler);
    add_docs(docs, c.segment_fillers, 0, c.segment_filler_len);
    auto segment = index.segment(std::move(docs));
    std::vector<CompactDocument> other;
    add_docs(other, c.other_docs, 0, c.other_len, "w3");
    FakeSearcher searcher(index.schema(), {segment, index.segment(std::move(other))});
    auto compiled = expect_ok(must_terms({1, 2}).compile(ScoringContext::enabled(searcher)));

    const Calls plain = plain_calls(*compiled, *segment, 1);
    ASSERT_FALSE(plain.empty()) << c.name;
    ASSERT_EQ(plain.back().first, c.expected) << c.name << ": the fixture no longer builds the case";
    EXPECT_EQ(pruned_calls(*compiled, *segment, 1), plain) << c.name;
  }
}

TEST(BlockMaxIntersectionTest, BlocksThatCannotBeatTheThresholdStayUndecoded) {
  // Two short documents first, then thousands of long ones holding both words.
  TestIndex index(body_schema());
  std::vector<CompactDocument> docs;
  docs.push_back(doc({{kBody.id, {std::string("w1 w2")}}}));
  docs.push_back(doc({{kBody.id, {std::string("w2 w1")}}}));
  for (int i = 0; i < 6000; ++i) {
    docs.push_back(doc({{kBody.id, {std::string(i % 3 == 0 ? "w1 w2 w0 w0 w0 w0 w0 w0" : "w1 w2 w0 w0 w0 w0 w0 w0 w0 w0 w0")}}}));
  }
  auto segment = index.segment(std::move(docs));
  FakeSearcher searcher(index.schema(), {segment});
  auto compiled = expect_ok(must_terms({1, 2}).compile(ScoringContext::enabled(searcher)));
  auto assembled =
      expect_ok(dynamic_cast<const BooleanCompiledQuery&>(*compiled).build_boolean_scorer(*segment, 1.0f, true));
  auto* intersection = scorer_cast<DocIntersection<TermScorer>>(std::get<BoxedScorer>(assembled).get());
  ASSERT_NE(intersection, nullptr);

  TopK top(2);
  run_block_max_intersection(*intersection, kLowestScore, [&](DocId doc, float score) { return top(doc, score); });
  ASSERT_EQ(top.calls, plain_calls(*compiled, *segment, 2));
  ASSERT_EQ(top.calls.size(), 2u);
  EXPECT_EQ(top.calls[0].first, 0u);
  EXPECT_EQ(top.calls[1].first, 1u);
  // 47 full blocks each; only the first is decoded.
  EXPECT_LE(intersection->left().postings().block_cursor().blocks_decoded(), 1u);
  EXPECT_LE(intersection->right().postings().block_cursor().blocks_decoded(), 1u);

  // From the lowest threshold with room for every match, all of them are called.
  TopK all(10'000);
  ASSERT_TRUE(compiled->for_each_pruning(kLowestScore, *segment, [&](DocId doc, float score) { return all(doc, score); }));
  EXPECT_EQ(all.calls.size(), 6002u);
}

}  // namespace
}  // namespace obrinda::query
