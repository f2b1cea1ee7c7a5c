/*
 * Pins down how the top-K buffer ranks, cuts and answers thresholds, how segment hits are
 * collected and merged on top of it, and how the executor maps work over arguments. Buffer tests
 * push scores directly and compare with hand-worked results or a plain sorted model. Collector
 * tests run a scripted list of candidates through the collector's pruning callback, then compare
 * the recorded thresholds or the merged addresses. The scripted query keeps its records between
 * runs: the threshold list grows over calls, while the starting threshold and the handed count
 * belong to the last run and must be read before the next one.
 */
#include "obrinda/collector/top_score.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "obrinda/core/thread_name.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/query_test_support.hpp"

namespace obrinda::collector {
namespace {

using query::testing::CompactDocument;
using query::testing::TestIndex;
using Candidates = std::vector<std::pair<DocId, float>>;

// A traversal that hands the collector a fixed list of candidates (as a pruning traversal
// would, in doc order) and records every threshold the collector answers. A pruning one hands
// only the candidates scoring strictly above the threshold in force.
class ScriptedQuery final : public query::CompiledQuery {
 public:
  enum class Pruning { kNo, kYes };
  // With the default kNo each candidate is handed over whatever the threshold, so thresholds gains
  // one entry per candidate and a test can match answers to documents by position.
  explicit ScriptedQuery(Candidates candidates, Pruning pruning = Pruning::kNo)
      : candidates_(std::move(candidates)), pruning_(pruning) {}

  // Returns an error, as the script can only be walked through for_each_pruning: a collection that
  // asked for a scorer would get no documents from this query.
  core::EngineResult<std::unique_ptr<query::ScoredDocStream>> make_scorer(const index::SegmentReader&,
                                                                          float) const override {
    return std::unexpected(core::IndexEngineError::internal_error("not used"));
  }
  core::EngineResult<scoring::Explanation> explain(const index::SegmentReader&, DocId) const override {
    return std::unexpected(core::IndexEngineError::internal_error("not used"));
  }
  core::EngineResult<void> for_each_pruning(float threshold, const index::SegmentReader&,
                                            const query::PruningCallback& callback) const override {
    // Saved before the loop, which overwrites the parameter with the callback's answers.
    starting_threshold = threshold;
    // Reset here while thresholds is not, so after two runs handed counts the second alone but
    // thresholds holds the answers of both.
    handed = 0;
    for (auto [doc, score] : candidates_) {
      // Written as !(score > threshold) so that a NaN on either side counts as not above it and
      // the candidate is skipped; a score equal to the threshold is skipped too.
      if (pruning_ == Pruning::kYes && !(score > threshold)) continue;
      ++handed;
      // The answer takes effect from the next candidate on, so a document is judged by the
      // threshold that held before it was pushed.
      threshold = callback(doc, score);
      thresholds.push_back(threshold);
    }
    return {};
  }

  // Mutable because for_each_pruning is const. Nothing guards these fields, so one query must not
  // be run by several threads at once; the tests here use the single-thread executor or call the
  // collector directly.
  mutable float starting_threshold = 0.0f;
  mutable std::vector<float> thresholds;
  mutable std::size_t handed = 0;

 private:
  Candidates candidates_;
  Pruning pruning_;
};

schema::SharedSchema make_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry("size", schema::FieldType::kU64,
                                       schema::NumericOptions{true, false, false, true, false}));
  return builder.finish();
}

// Document i holds the value i, but no test ranks by it: scores come from the script, and a
// segment only has to contain the doc ids the script names.
std::vector<CompactDocument> docs(std::size_t n) {
  std::vector<CompactDocument> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].add_field(0, {std::uint64_t{i}});
  return out;
}

// Drops the scores, so a comparison covers which hits are there and in what order; score bits are
// checked apart where they matter.
std::vector<HitAddress> addresses(const std::vector<ScoredHit>& hits) {
  std::vector<HitAddress> out;
  for (const auto& hit : hits) out.push_back(hit.second);
  return out;
}

class TopScoreTest : public ::testing::Test {
 protected:
  TopScoreTest() : index_(make_schema()) {}
  TestIndex index_;
};

TEST(TopScoreBufferTest, KOfOneKeepsTheBetterOfTwoAndStillAppendsTheThird) {
  TopScoreBuffer<DocId> buffer(1);
  EXPECT_EQ(buffer.capacity(), 2u);
  EXPECT_EQ(buffer.push(1.0f, 0), kLowestScore);
  EXPECT_EQ(buffer.push(3.0f, 1), kLowestScore);
  // Full: cut to doc 1, threshold 1.0, and the 0.5 candidate is appended all the same.
  EXPECT_EQ(buffer.push(0.5f, 2), 1.0f);
  ASSERT_EQ(buffer.entries().size(), 2u);
  EXPECT_EQ(buffer.entries()[0].id, 1u);
  EXPECT_EQ(buffer.entries()[1].id, 2u);
  // Two entries remain here, 3.0 and 0.5, so into_sorted has to make the final cut to K as well as
  // sort.
  auto top = std::move(buffer).into_sorted();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].id, 1u);
}

TEST(TopScoreBufferTest, ScoresEqualToTheThresholdAreNotTakenAndTiesKeepTheLowerId) {
  TopScoreBuffer<DocId> buffer(2);
  for (DocId d : {7u, 3u, 5u, 9u}) buffer.push(2.0f, d);  // all equal: the buffer is full
  EXPECT_EQ(buffer.push(2.0f, 1), 2.0f);                  // truncated: 3 and 5 stay; 1 appended
  // Doc 0 would win the tie against doc 1, yet it is dropped: refusing equal scores gives exact
  // results only when ids arrive in ascending order, as they do from a segment traversal.
  EXPECT_EQ(buffer.push(2.0f, 0), 2.0f);                  // equal to the threshold: dropped
  EXPECT_EQ(buffer.push(2.5f, 8), 2.0f);
  auto top = std::move(buffer).into_sorted();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].id, 8u);
  EXPECT_EQ(top[1].id, 1u);
}

// An ordinary less-than or greater-than with NaN is false, so the buffer has to follow the
// ranking's own order: two NaNs fill the room of 2, and the cut makes NaN the threshold.
TEST(TopScoreBufferTest, NanRanksBelowEveryNumber) {
  TopScoreBuffer<DocId> buffer(1);
  buffer.push(std::nanf(""), 0);
  buffer.push(std::nanf(""), 1);
  EXPECT_TRUE(std::isnan(buffer.push(-5.0f, 2)));  // threshold NaN; -5 beats it
  // Ranks equal to the NaN threshold, so it is dropped and the threshold stays as it was.
  EXPECT_TRUE(std::isnan(buffer.push(std::nanf(""), 3)));
  auto top = std::move(buffer).into_sorted();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].id, 2u);
}

TEST_F(TopScoreTest, EqualScoresInOneSegmentKeepTheLowerDocId) {
  auto segment = index_.segment(docs(4));
  // Four candidates just fill the room of 2 * 2, so no threshold forms and the tie among docs 1, 2
  // and 3 is settled by the final cut alone.
  ScriptedQuery query({{0, 1.0f}, {1, 2.0f}, {2, 2.0f}, {3, 2.0f}});
  auto hits = collect_segment_top_k(check_top_k_limit(2), query, 0, *segment);
  ASSERT_TRUE(hits);
  EXPECT_EQ(query.starting_threshold, kLowestScore);
  auto merged = merge_segment_top_k(check_top_k_limit(2), std::vector<SegmentHits>{*hits});
  EXPECT_EQ(addresses(merged), (std::vector<HitAddress>{{0, 1}, {0, 2}}));
}

TEST_F(TopScoreTest, EqualScoresAcrossSegmentsPutTheLowerOrdinalFirst) {
  auto a = index_.segment(docs(3));
  auto b = index_.segment(docs(3));
  // Both segments run this script, which gives two hits of 4.0 and two of 1.0. With a limit of 3
  // the segment order also decides the cut: segment 0 keeps its doc 0 and segment 1 loses the same
  // one.
  ScriptedQuery query({{0, 1.0f}, {2, 4.0f}});
  std::vector<std::shared_ptr<const index::SegmentReader>> segments{a, b};
  auto parts = execute_segment_collectors(Executor::single_thread(), check_top_k_limit(3), query, segments);
  ASSERT_TRUE(parts);
  // Segment 1's hits first in the input: the merge must not depend on it.
  std::vector<SegmentHits> reversed{(*parts)[1], (*parts)[0]};
  auto merged = merge_segment_top_k(check_top_k_limit(3), reversed);
  EXPECT_EQ(addresses(merged), (std::vector<HitAddress>{{0, 2}, {1, 2}, {0, 0}}));
  EXPECT_EQ(merged[0].first, 4.0f);
}

TEST_F(TopScoreTest, DeletedDocumentsNeverEnterTheBufferNorMoveTheThreshold) {
  auto segment = index_.segment(docs(5), {1, 3});
  // The deleted documents have the two highest scores, so letting either into the buffer would
  // change both the hits and the thresholds.
  ScriptedQuery query({{0, 1.0f}, {1, 100.0f}, {2, 2.0f}, {3, 50.0f}, {4, 3.0f}});
  auto hits = collect_segment_top_k(check_top_k_limit(1), query, 0, *segment);
  ASSERT_TRUE(hits);
  // Buffer of 2: docs 0 and 2; doc 4 truncates to doc 2 (threshold 1.0). The deleted documents
  // answer the last threshold and change nothing.
  EXPECT_EQ(query.thresholds, (std::vector<float>{kLowestScore, kLowestScore, kLowestScore, kLowestScore, 1.0f}));
  auto merged = merge_segment_top_k(check_top_k_limit(1), std::vector<SegmentHits>{*hits});
  EXPECT_EQ(addresses(merged), (std::vector<HitAddress>{{0, 4}}));
}

TEST_F(TopScoreTest, OffsetAtOrPastTheHitsGivesNothing) {
  // The first segment's hits stand in ascending score order, so the merge has to rank them itself
  // and cannot count on sorted input.
  std::vector<SegmentHits> parts{{{1.0f, {0, 0}}, {3.0f, {0, 1}}}, {{2.0f, {1, 0}}}};
  for (std::size_t offset : {0u, 1u, 2u, 3u, 10u}) {
    TopScoreCollector collector = check_top_k_limit(2);
    collector.offset = offset;
    auto merged = merge_segment_top_k(collector, parts);
    std::vector<HitAddress> expected;
    const std::vector<HitAddress> ranked{{0, 1}, {1, 0}, {0, 0}};
    // The expected window is [offset, offset + 2) clipped to the three hits: offset 1 gives ranks
    // 1 and 2, offset 2 gives {0, 0} alone, and 3 or 10 give nothing. The merge must therefore
    // keep offset + limit hits before it skips any.
    for (std::size_t i = offset; i < std::min<std::size_t>(offset + 2, ranked.size()); ++i) expected.push_back(ranked[i]);
    EXPECT_EQ(addresses(merged), expected) << "offset " << offset;
  }
}

TEST_F(TopScoreTest, ALimitOfOneHundredThousandReturnsEveryMatchBestFirst) {
  auto a = index_.segment(docs(300));
  auto b = index_.segment(docs(200));
  Candidates candidates;
  // The factor 37 shuffles the scores against the ids, and the remainder repeats after 101
  // documents, so docs 0 and 101 both score 0 and ties occur inside a segment as well as between
  // the two.
  for (DocId d = 0; d < 200; ++d) candidates.emplace_back(d, static_cast<float>((d * 37) % 101));
  ScriptedQuery query(candidates);
  std::vector<std::shared_ptr<const index::SegmentReader>> segments{a, b};
  const TopScoreCollector collector = check_top_k_limit(100'000);
  auto parts = execute_segment_collectors(Executor::single_thread(), collector, query, segments);
  ASSERT_TRUE(parts);
  auto merged = collector.merge(*parts);
  ASSERT_EQ(merged.size(), 400u);
  for (std::size_t i = 1; i < merged.size(); ++i) {
    // The order is strict, so a hit that came out twice in a row would fail here as well as a
    // misplaced one.
    EXPECT_TRUE(query::ranks_before(merged[i - 1].first, merged[i - 1].second, merged[i].first, merged[i].second));
  }
  EXPECT_TRUE(merge_segment_top_k(collector, {}).empty());
}

// A frugal merge (mapped segment rooms) gives the hits of a plain one, and the hook runs once per
// segment, before its first document.
TEST_F(TopScoreTest, AFrugalMergeGivesTheSameHitsAndStartsEachSegmentOnce) {
  std::vector<std::shared_ptr<const index::SegmentReader>> segments{index_.segment(docs(30'000)),
                                                                    index_.segment(docs(30'000))};
  Candidates candidates;
  // Seven distinct scores leave most of the order to the ties. Each segment has 4,285 documents
  // scoring 6.0, together 8,570, so the limit of 10,000 is reached among segment 0's documents
  // scoring 5.0.
  for (DocId d = 0; d < 30'000; ++d) candidates.emplace_back(d, static_cast<float>(d % 7));
  ScriptedQuery query(candidates);
  const auto merged = [&](bool frugal, int& starts) {
    TopScoreCollector collector = check_top_k_limit(10'000);
    collector.frugal = frugal;
    TopScoreMerge merge = collector.start_merge(segments);
    for (std::uint32_t ord = 0; ord < segments.size(); ++ord) {
      // The list already holds the answers of earlier segments and of the earlier merge, so the
      // hook compares with the size just before this segment, not with zero.
      const std::size_t pushed_before = query.thresholds.size();
      EXPECT_TRUE(collector.collect_segment_into(merge, query, ord, *segments[ord], [&] {
        EXPECT_EQ(query.thresholds.size(), pushed_before);
        ++starts;
      }));
    }
    return std::move(merge).finish();
  };
  int plain_starts = 0;
  int frugal_starts = 0;
  const std::vector<ScoredHit> plain = merged(false, plain_starts);
  const std::vector<ScoredHit> frugal = merged(true, frugal_starts);
  EXPECT_EQ(plain_starts, 2);
  EXPECT_EQ(frugal_starts, 2);
  ASSERT_EQ(plain.size(), 10'000u);
  EXPECT_EQ(addresses(frugal), addresses(plain));
  EXPECT_EQ(plain.front().first, 6.0f);
}

// An early threshold (the lowest of the first K + 1 documents taken) gives every collection the
// hits it gives without one, over ties, few distinct scores and deleted documents, and hands
// fewer documents where most score alike.
TEST_F(TopScoreTest, AnEarlyThresholdKeepsTheHitsAndWalksFewerDocuments) {
  constexpr DocId kDocs = 3000;
  auto whole = index_.segment(docs(kDocs));
  // Holes at the front, in the middle and at the last document: the first K + 1 documents taken
  // are then not the first K + 1 handed over.
  auto holed = index_.segment(docs(kDocs), {0, 1, 2, 7, 100, 101, 1500, 2999});
  std::uint32_t seed = 5;
  // Some sizes sit at the edges: 2 * 1,499 is just under the 3,000 documents, 2,999 + 1 takes the
  // whole segment but exceeds the 2,992 live documents of the holed one, and 5,000 exceeds both.
  for (std::size_t k : {1u, 2u, 10u, 400u, 1000u, 1499u, 2999u, 5000u}) {
    for (std::uint32_t distinct : {1u, 2u, 3u, 50u}) {
      Candidates candidates;
      for (DocId d = 0; d < kDocs; ++d) {
        // A fixed linear congruential sequence, the same in each run; unsigned overflow wraps by
        // definition. The shift below discards the low bits, whose periods are short.
        seed = seed * 1103515245u + 12345u;
        // Mostly the lowest score, as a union whose cheapest clause matches everything.
        const std::uint32_t r = (seed >> 8) % (4 * distinct);
        // With distinct = 2, r runs from 0 to 7: 0 to 5 give 1.0, 6 gives 1.0 as well, and 7 gives
        // 2.0. At least three quarters of the range thus maps to the lowest score.
        candidates.emplace_back(d, 1.0f + static_cast<float>(r < 3 * distinct ? 0 : r - 3 * distinct));
      }
      // Pruning is on so that a threshold shortens the walk; without it both collectors would be
      // handed the same number of documents.
      ScriptedQuery query(candidates, ScriptedQuery::Pruning::kYes);
      for (const auto& segment : {whole, holed}) {
        SCOPED_TRACE(std::to_string(k) + " " + std::to_string(distinct) + (segment == holed ? " holed" : ""));
        TopScoreCollector plain = check_top_k_limit(k);
        TopScoreCollector early = plain;
        early.early_threshold = true;
        auto want = plain.collect_segment(query, 0, *segment);
        // Copied out now because the next run resets the count.
        const std::size_t plain_handed = query.handed;
        auto got = early.collect_segment(query, 0, *segment);
        const std::size_t early_handed = query.handed;
        ASSERT_TRUE(want && got);
        EXPECT_EQ(addresses(*got), addresses(*want));
        EXPECT_LE(early_handed, plain_handed);
        // With one distinct score, everything after the first threshold is pruned. In the whole
        // segment with K = 10 the early collector is handed 11 documents, while the plain one
        // needs a 21st push to find its room of 20 full.
        if (distinct == 1 && k < kDocs / 2) {
          EXPECT_LT(early_handed, plain_handed);
        }
        for (std::size_t i = 0; i < got->size(); ++i) {
          ASSERT_EQ(std::memcmp(&(*got)[i].first, &(*want)[i].first, sizeof(float)), 0) << i;
        }
        const std::vector<std::shared_ptr<const index::SegmentReader>> segments{segment};
        // Repeats the comparison through the merge path, with and without frugal, since
        // collect_segment does not exercise it.
        for (bool frugal : {false, true}) {
          plain.frugal = early.frugal = frugal;
          TopScoreMerge plain_merge = plain.start_merge(segments);
          TopScoreMerge early_merge = early.start_merge(segments);
          ASSERT_TRUE(plain.collect_segment_into(plain_merge, query, 0, *segment));
          ASSERT_TRUE(early.collect_segment_into(early_merge, query, 0, *segment));
          EXPECT_EQ(addresses(std::move(early_merge).finish()), addresses(std::move(plain_merge).finish())) << frugal;
        }
      }
    }
  }
}

// With an early threshold the (K+1)-th document taken makes the lowest score so far the
// threshold answered; the deleted documents are not counted.
TEST_F(TopScoreTest, TheEarlyThresholdIsTheLowestOfTheFirstKPlusOneTaken) {
  auto segment = index_.segment(docs(8), {1});
  // Doc 1 is deleted and has the lowest score: if it counted, doc 2 would be the third document
  // taken and the threshold would come out as 0.5.
  ScriptedQuery query({{0, 3.0f}, {1, 0.5f}, {2, 2.0f}, {3, 4.0f}, {4, 1.0f}, {5, 5.0f}});
  TopScoreCollector collector = check_top_k_limit(2);
  collector.early_threshold = true;
  auto hits = collector.collect_segment(query, 0, *segment);
  ASSERT_TRUE(hits);
  // Taken: 0 (3.0), 2 (2.0), 3 (4.0): the threshold 2.0. Then 4 (1.0) is dropped and 5 (5.0)
  // truncates the buffer of four (threshold 3.0, the third best of 3, 2, 4, 5).
  EXPECT_EQ(query.thresholds, (std::vector<float>{kLowestScore, kLowestScore, kLowestScore, 2.0f, 2.0f, 2.0f}));
  // After doc 5 the room of four is just full, so the final ranking picks 5.0 and 4.0 out of 3.0,
  // 2.0, 4.0 and 5.0.
  EXPECT_EQ(addresses(collector.merge(std::vector<SegmentHits>{*hits})), (std::vector<HitAddress>{{0, 5}, {0, 3}}));
}

// The sorted hits are the kept ones in the order of ranks_before, over every kind of score: NaN
// below everything, -0.0 beside +0.0, infinities, ties broken by segment and then document.
TEST(TopScoreBufferTest, SortedHitsFollowTheRankingOverEveryKindOfScore) {
  // NaN appears with both signs, and 1e-40f is below the smallest normal float, so the order must
  // hold for subnormals too. The second 1.0f makes ties more frequent.
  const float scores[] = {1.0f, 0.5f, -0.0f, 0.0f, std::nanf(""), -std::nanf(""), INFINITY, -INFINITY,
                          -2.5f, 1e-40f, -1e-40f, 1.0f, 3.0f};
  // The loops push 1,200 entries: K up to 500 forces cuts, 1,200 keeps all of them, and 5,000
  // leaves the buffer short of K.
  for (std::size_t k : {1u, 7u, 500u, 1200u, 5000u}) {
    TopScoreBuffer<HitAddress> buffer(k);
    std::uint32_t seed = 3;
    for (std::uint32_t segment = 0; segment < 3; ++segment) {
      // Since 7 and 400 share no factor, doc * 7 % 400 visits each of 0 to 399 once, out of order.
      // The largest id, 399 * 10,000,019 = 3,990,007,581, still fits in 32 unsigned bits.
      for (DocId doc = 0; doc < 400; ++doc) {
        seed = seed * 1103515245u + 12345u;
        // Ids past 65,535 too, so every digit of the keys varies.
        buffer.push(scores[(seed >> 8) % std::size(scores)], HitAddress{2 - segment, doc * 7 % 400 * 10000019});
      }
    }
    // Both into_top_k and into_sorted consume their buffer. Working from a copy gives both sides
    // the same kept entries, so this test is about their order, not about which ones were kept.
    TopScoreBuffer<HitAddress> copy = buffer;
    std::vector<ScoredEntry<HitAddress>> want = std::move(copy).into_top_k();
    std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
      return query::ranks_before(a.score, a.id, b.score, b.id);
    });
    const std::vector<ScoredEntry<HitAddress>> got = std::move(buffer).into_sorted();
    ASSERT_EQ(got.size(), want.size()) << k;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].id, want[i].id) << k << " " << i;
      // Compared by bits: == would take -0.0 for +0.0 and would fail on a NaN that came through
      // unchanged.
      ASSERT_EQ(std::memcmp(&got[i].score, &want[i].score, sizeof(float)), 0) << k << " " << i;
    }
  }
}

// Pushed in id order (as a traversal pushes documents), the buffer answers the thresholds and
// keeps the hits of a plain model that sorts everything at each truncation, over ties, NaN and
// both zeros, and stays in id order.
TEST(TopScoreBufferTest, PushesInIdOrderFollowTheModelAndKeepTheirOrder) {
  const float scores[] = {1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, -0.0f, std::nanf(""), 3.0f};
  std::uint32_t seed = 11;
  for (std::size_t k : {1u, 2u, 7u, 64u, 1000u}) {
    TopScoreBuffer<DocId> buffer(k);
    std::vector<ScoredEntry<DocId>> model;
    // Empty until the model's first cut; up to then each score is taken, NaN included.
    std::optional<float> model_threshold;
    // Steps of 1 to 3 leave gaps between the ids but keep them ascending.
    for (DocId doc = 0; doc < 5000; doc += 1 + seed % 3) {
      seed = seed * 1103515245u + 12345u;
      const float score = scores[(seed >> 8) % std::size(scores)];
      const float answered = buffer.push(score, doc);
      // The order matters: test against the old threshold, cut if full, then append without a
      // second test. A score can so be kept although it lies below the threshold its own push has
      // just set.
      if (!model_threshold || query::compare_scores(score, *model_threshold) > 0) {
        if (model.size() == 2 * k) {
          std::sort(model.begin(), model.end(), RanksBefore{});
          // Read before resize drops it. With K = 2 and sorted scores 3, 2, 2, 0.5, entry 2 makes
          // the threshold 2 and the entries 3 and 2 stay.
          model_threshold = model[k].score;
          model.resize(k);
        }
        model.push_back({score, doc});
      }
      ASSERT_EQ(buffer.threshold().has_value(), model_threshold.has_value()) << k << " " << doc;
      if (model_threshold) {
        // Uses compare_scores because the threshold can be NaN, which == never finds equal to
        // itself.
        ASSERT_TRUE(query::compare_scores(answered, *model_threshold) == 0) << k << " " << doc;
      }
    }
    // The cuts made on the way must keep the survivors in the order they were pushed, not leave
    // them in rank order.
    EXPECT_TRUE(buffer.ids_ascending());
    const auto entries = buffer.entries();
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; }));
    // Entries appended since the last cut are unsorted and may exceed K, so the model needs one
    // more sort and cut; min covers a model holding fewer than K.
    std::sort(model.begin(), model.end(), RanksBefore{});
    model.resize(std::min(model.size(), k));
    const std::vector<ScoredEntry<DocId>> got = std::move(buffer).into_sorted();
    ASSERT_EQ(got.size(), model.size()) << k;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].id, model[i].id) << k << " " << i;
      ASSERT_EQ(std::memcmp(&got[i].score, &model[i].score, sizeof(float)), 0) << k << " " << i;
    }
  }
  // An id out of order: the buffer says so and truncates as before.
  TopScoreBuffer<DocId> buffer(1);
  buffer.push(1.0f, 5);
  // Arrives second but wins the tie against id 5, so a cut that let the earlier arrival win would
  // keep the wrong entry here.
  buffer.push(1.0f, 3);
  EXPECT_FALSE(buffer.ids_ascending());
  EXPECT_EQ(buffer.push(1.0f, 4), 1.0f);  // full: truncated to id 3, then appended
  const auto top = std::move(buffer).into_sorted();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].id, 3u);
}

// A zero limit ends the process instead of returning an error; EXPECT_DEATH runs the call in a
// child process and matches its error output.
TEST(TopScoreDeathTest, ALimitOfZeroStops) {
  EXPECT_DEATH(check_top_k_limit(0), "Limit must be greater than 0");
}

TEST(ExecutorTest, PoolMapsInArgumentOrderOnNamedThreadsAndReturnsAnError) {
  auto pool = Executor::thread_pool(3, "obrinda-warm-");
  ASSERT_TRUE(pool);
  // Each result carries its argument and the name of the thread that ran it, so one string shows
  // both the result order and where the work ran.
  auto names = pool->map<std::string>(
      [](int i) -> core::EngineResult<std::string> { return std::to_string(i) + ":" + core::current_thread_name(); },
      std::vector<int>{0, 1, 2, 3, 4, 5});
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 6u);
  for (std::size_t i = 0; i < names->size(); ++i) {
    EXPECT_EQ((*names)[i].substr(0, (*names)[i].find(':')), std::to_string(i));
    // The prefix must start right after the colon, that is, at the very beginning of the thread
    // name.
    EXPECT_EQ((*names)[i].find("obrinda-warm-"), (*names)[i].find(':') + 1);
  }
  auto failed = pool->map<int>(
      [](int i) -> core::EngineResult<int> {
        // An error returned by the function reaches the caller with its own text.
        if (i == 2) return std::unexpected(core::IndexEngineError::invalid_argument("two"));
        return i;
      },
      std::vector<int>{0, 1, 2, 3});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "two");
  auto panicked = pool->map<int>(
      [](int i) -> core::EngineResult<int> {
        // A thrown exception becomes an internal error with the fixed text kMappedExecutionFailed;
        // "boom" is not passed on.
        if (i == 1) throw std::runtime_error("boom");
        return i;
      },
      std::vector<int>{0, 1});
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().kind(), core::IndexEngineErrorKind::kInternalError);
  EXPECT_EQ(panicked.error().text(), kMappedExecutionFailed);
}

TEST(ExecutorTest, SingleThreadStopsAtTheFirstError) {
  std::vector<int> ran;
  auto result = Executor::single_thread().map<int>(
      [&](int i) -> core::EngineResult<int> {
        // Recorded before the failure, so the list shows that argument 1 was started and 2 was
        // not.
        ran.push_back(i);
        if (i == 1) return std::unexpected(core::IndexEngineError::internal_error("one"));
        return i;
      },
      std::vector<int>{0, 1, 2});
  ASSERT_FALSE(result);
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace obrinda::collector
