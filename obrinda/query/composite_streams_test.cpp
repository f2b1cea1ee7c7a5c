/*
 * Exercises the streams that combine child streams: union, intersection, minimum match, exclusion,
 * and required with optional. Children builds the hand-fed child streams, passes their ownership
 * on through its boxes, and keeps raw pointers so that a test can see where a child stands after
 * the composite has read ahead. The union tests depend on a window of 4096 documents and pick ids
 * on both sides of its edge. One test draws random lists and compares the composites with results
 * worked out by the std set algorithms.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "obrinda/query/boolean_query.hpp"
#include "obrinda/query/internal/buffered_union.hpp"
#include "obrinda/query/internal/exclude.hpp"
#include "obrinda/query/internal/intersection.hpp"
#include "obrinda/query/internal/min_match_disjunction.hpp"
#include "obrinda/query/internal/required_optional.hpp"
#include "obrinda/query/query_test_support.hpp"
#include "obrinda/query/internal/stream_model_check.hpp"

namespace obrinda::query {
namespace {

using testing::check_against_model;
using testing::docs_of;

// Sorted documents with one score each; counts the skips asked of it.
class VecStream final : public ScoredDocStream {
 public:
  explicit VecStream(std::vector<DocId> docs, float score = 1.0f) : docs_(std::move(docs)), score_(score) {}

  // Stops one past the last document, so further calls at the end keep answering kEndDoc.
  DocId next_doc() override {
    if (at_ < docs_.size()) ++at_;
    return current_doc();
  }
  // Moves forward only: a target at or below the current document leaves the position alone but
  // still counts as a skip. Running off the list ends the loop, since current_doc() is then
  // kEndDoc and no longer below a target.
  DocId skip_to_doc(DocId target) override {
    ++skips;
    while (current_doc() < target) ++at_;
    return current_doc();
  }
  DocId current_doc() const override { return at_ < docs_.size() ? docs_[at_] : kEndDoc; }
  std::uint32_t estimate_size() const override { return static_cast<std::uint32_t>(docs_.size()); }
  // The score grows with the document so sums tell which children stood on it.
  float score() override { return score_ * (1.0f + static_cast<float>(current_doc() % 7)); }

  int skips = 0;

 private:
  std::vector<DocId> docs_;
  std::size_t at_ = 0;
  float score_;
};

struct Children {
  std::vector<BoxedScorer> boxes;
  std::vector<VecStream*> raw;  // valid while the stream that owns them lives

  explicit Children(const std::vector<std::vector<DocId>>& lists, float score = 1.0f) {
    for (const auto& list : lists) {
      auto stream = std::make_unique<VecStream>(list, score);
      // The pointer is taken before the box is moved away. Moving a unique_ptr leaves the stream
      // at its address, so the pointer stays good after the boxes go into a composite.
      raw.push_back(stream.get());
      boxes.push_back(std::move(stream));
    }
  }
};

using SumUnion = BufferedUnion<BoxedScorer, true>;

TEST(BufferedUnionTest, TwoWindowsOfChildren) {
  Children c({{1, 5000}, {2, 4097}});
  SumUnion u(std::move(c.boxes), 10000);
  // The first window [1, 4097) drained both children up to it.
  EXPECT_EQ(c.raw[0]->current_doc(), 5000u);
  // The window starts at the smallest first document, 1, so 1 + 4096 = 4097 is the first document
  // outside it and must still be waiting in its child.
  EXPECT_EQ(c.raw[1]->current_doc(), 4097u);
  EXPECT_EQ(docs_of(u), (std::vector<DocId>{1, 2, 4097, 5000}));
  EXPECT_EQ(u.next_doc(), kEndDoc);
}

TEST(BufferedUnionTest, SummedSlotIsZeroAgainAfterItsDocument) {
  // Document 10 in three children; the next window starts at 4096, where document 4106 uses
  // slot 10 again and is held by one child only.
  Children c({{0, 10, 4096}, {10, 4106}, {10}}, 1.0f);
  SumUnion u(std::move(c.boxes), 10000);
  ASSERT_EQ(u.next_doc(), 10u);
  // 10 % 7 is 3, so each of the three children scores 4 and the sum is 12.
  EXPECT_EQ(u.score(), 3.0f * (1 + 10 % 7));
  ASSERT_EQ(u.next_doc(), 4096u);
  ASSERT_EQ(u.next_doc(), 4106u);
  // 4106 % 7 is 4, so the single child scores 5. Had slot 10 kept its old sum, this would read 12
  // + 5 = 17.
  EXPECT_EQ(u.score(), 1.0f + 4106 % 7);
}

TEST(BufferedUnionTest, SkipWithinTheWindowLeavesChildrenAlone) {
  Children c({{0, 4095, 4097, 20000}, {3, 5000, 30000}});
  SumUnion u(std::move(c.boxes), 40000);
  EXPECT_EQ(u.skip_to_doc(4095), 4095u);  // window start + 4095: read from the window
  // Building the window [0, 4096) already moved the children to 4097 and 5000. The skip to 4095
  // leaves them there.
  EXPECT_EQ(c.raw[0]->current_doc(), 4097u);
  EXPECT_EQ(c.raw[1]->current_doc(), 5000u);
  EXPECT_EQ(u.skip_to_doc(4096), 4097u);  // window start + 4096: a new window from the children
  // The new window starts at 4097 and runs to 8193, so it takes in 4097 and 5000 and leaves the
  // children on 20000 and 30000.
  EXPECT_EQ(c.raw[0]->current_doc(), 20000u);
  EXPECT_EQ(c.raw[1]->current_doc(), 30000u);
  EXPECT_EQ(c.raw[0]->skips + c.raw[1]->skips, 0);  // neither was below the target
  EXPECT_EQ(docs_of(u), (std::vector<DocId>{4097, 5000, 20000, 30000}));
}

TEST(BufferedUnionTest, FarCheckedSkipAnswersBeyondAndKeepsTheCurrentDocument) {
  Children c({{0, 10000}, {1, 12000}});
  SumUnion u(std::move(c.boxes), 20000);
  // The target is past the first window, where the children wait on 10000 and 12000. The answer is
  // the smaller of these, and the union itself stays on 0; only a found target moves it, as the
  // next checked skip shows.
  EXPECT_EQ(u.skip_to_doc_checked(9000), SkipOutcome::beyond(10000));
  EXPECT_EQ(u.current_doc(), 0u);
  EXPECT_EQ(u.skip_to_doc_checked(12000), SkipOutcome::make_found());
  EXPECT_EQ(u.current_doc(), 12000u);
  EXPECT_EQ(u.skip_to_doc_checked(kEndDoc), SkipOutcome::beyond(kEndDoc));
}

TEST(BufferedUnionTest, CheckedSkipBelowTheWindowAnswersTheCurrentDocument) {
  Children c({{5000, 9500}, {6000, 9800}});
  SumUnion u(std::move(c.boxes), 20000);
  ASSERT_EQ(u.current_doc(), 5000u);  // window start 5000
  // 4500 lies before the window start, so it has no slot in the window; the answer has to come
  // from the current document instead.
  EXPECT_EQ(u.skip_to_doc_checked(4500), SkipOutcome::beyond(5000));
  EXPECT_EQ(u.skip_to_doc_checked(5000), SkipOutcome::make_found());
  // The first window ends at 5000 + 4096 = 9096, so 9500 and 9800 come from a second one. This
  // shows that the checked skips did not disturb the later refill.
  EXPECT_EQ(docs_of(u), (std::vector<DocId>{5000, 6000, 9500, 9800}));
}

TEST(BufferedUnionTest, ExhaustedChildrenAndEstimates) {
  Children empty(std::vector<std::vector<DocId>>(2));
  SumUnion none(std::move(empty.boxes), 1000);
  EXPECT_EQ(none.current_doc(), kEndDoc);
  EXPECT_EQ(none.estimate_size(), 0u);

  std::vector<DocId> half(500);
  // The ids run up to 9980, while the first window ends before 4096, so both children still hold
  // documents when the estimate is asked for.
  for (DocId i = 0; i < 500; ++i) half[i] = 20 * i;  // children outlive the first window
  Children c({half, half});
  // Two independent halves of 1000 documents would cover 750 and two equal halves 500. The
  // expected 640 lies between them, so the estimate allows for some overlap.
  EXPECT_EQ(SumUnion(std::move(c.boxes), 1000).estimate_size(), 640u);
}

TEST(DocIntersectionTest, EstimateAndNoCommonDocument) {
  // The first n multiples of step, starting at 0.
  auto range = [](DocId n, DocId step) {
    std::vector<DocId> v;
    for (DocId i = 0; i < n; ++i) v.push_back(i * step);
    return v;
  };
  Children c({range(500, 2), range(100, 2), range(400, 2)});
  BoxedScorer i = build_intersection(std::move(c.boxes), 1000);
  EXPECT_EQ(i->current_doc(), 0u);
  // Independent lists would share 1000 * 0.5 * 0.1 * 0.4 = 20 documents; the expected estimate is
  // 1.3 times that. It is only an estimate: these lists really share 100 documents, the even ids
  // from 0 to 198.
  EXPECT_EQ(i->estimate_size(), 26u);

  Children apart({{1, 3, 5}, {2, 4, 6}});
  // With no common document the builder returns a scorer of the empty kind rather than an
  // intersection already at its end.
  EXPECT_EQ(build_intersection(std::move(apart.boxes), 10)->kind(), ScorerKind::kEmpty);
}

TEST(MinMatchDisjunctionTest, MinimumOfMatchingChildren) {
  Children c({{1, 3}, {3, 4}, {4, 9}});
  MinMatchDisjunction<true> d(std::move(c.boxes), 2);
  // 3 is in the first two lists and 4 in the last two; 1 and 9 have one list each and fall short
  // of the minimum.
  EXPECT_EQ(docs_of(d), (std::vector<DocId>{3, 4}));

  Children few({{1, 3}, {3, 4}});
  // Two children can never reach a minimum of three, so the stream is at its end from construction
  // and stays there.
  MinMatchDisjunction<true> none(std::move(few.boxes), 3);
  EXPECT_EQ(none.current_doc(), kEndDoc);
  EXPECT_EQ(none.next_doc(), kEndDoc);
}

TEST(ExcludingStreamTest, OneOrSeveralExcludedStreams) {
  ExcludingStream<BoxedScorer> one(std::make_unique<VecStream>(std::vector<DocId>{1, 2, 3, 4}),
                                   std::make_unique<VecStream>(std::vector<DocId>{2, 3}));
  EXPECT_EQ(docs_of(one), (std::vector<DocId>{1, 4}));

  Children excluded(std::vector<std::vector<DocId>>{{2}, {4}});
  ExcludingStream<std::vector<BoxedScorer>> many(std::make_unique<VecStream>(std::vector<DocId>{1, 2, 3, 4}),
                                                 std::move(excluded.boxes));
  // A document is dropped when any one of the excluded streams holds it: 2 comes from the first
  // and 4 from the second.
  EXPECT_EQ(docs_of(many), (std::vector<DocId>{1, 3}));

  ExcludingStream<BoxedScorer> skipping(std::make_unique<VecStream>(std::vector<DocId>{1, 3, 5, 7}),
                                        std::make_unique<VecStream>(std::vector<DocId>{3, 7}));
  // The skip lands on 3, which is excluded, so the stream has to go on to 5. The skip to 6 lands
  // on the excluded 7 and runs to the end.
  EXPECT_EQ(skipping.skip_to_doc(2), 5u);
  EXPECT_EQ(skipping.skip_to_doc(6), kEndDoc);
}

TEST(RequiredOptionalStreamTest, OptionalAddsItsScoreWhereItMatches) {
  auto optional = std::make_unique<VecStream>(std::vector<DocId>{2, 5}, 10.0f);
  RequiredOptionalStream s(std::make_unique<VecStream>(std::vector<DocId>{1, 2, 3}), std::move(optional));
  std::vector<std::pair<DocId, float>> hits;
  for (DocId d = s.current_doc(); d != kEndDoc; d = s.next_doc()) hits.emplace_back(d, s.score());
  // Document 2 scores 1 * 3 from the required stream plus 10 * 3 from the optional one. Document 5
  // is only optional and so does not appear. The scores are small whole numbers, which floats hold
  // exactly, so plain equality works.
  EXPECT_EQ(hits, (std::vector<std::pair<DocId, float>>{{1, 2.0f}, {2, 3.0f + 30.0f}, {3, 4.0f}}));
}

// Random children; every composite walks like the std:: set algorithm under random moves.
TEST(CompositeStreamsTest, RandomRunsEqualTheSetAlgorithms) {
  // A fixed seed repeats the same draws on each run, so a failing round can be reproduced.
  std::mt19937 rng(115);
  auto random_list = [&](DocId max_doc) {
    std::set<DocId> docs;
    const std::size_t n = rng() % 300;
    const DocId base = rng() % 2 == 0 ? 0 : static_cast<DocId>(rng() % max_doc);
    // Packs documents into a quarter of the range to make dense stretches. The base can lie near
    // the end, so ids are clamped to max_doc - 1; the set removes the duplicates this makes and
    // keeps the ids sorted.
    for (std::size_t i = 0; i < n; ++i) docs.insert(std::min<DocId>(max_doc - 1, base + static_cast<DocId>(rng() % (max_doc / 4 + 1))) );
    for (std::size_t i = 0; i < n / 2; ++i) docs.insert(static_cast<DocId>(rng() % max_doc));
    return std::vector<DocId>(docs.begin(), docs.end());
  };
  for (int round = 0; round < 150; ++round) {
    // Up to 20000 documents, so the unions can span several windows of 4096.
    const DocId max_doc = 1 + static_cast<DocId>(rng() % 20000);
    const std::size_t count = 1 + rng() % 4;
    std::vector<std::vector<DocId>> lists;
    for (std::size_t i = 0; i < count; ++i) lists.push_back(random_list(max_doc));
    const DocId jump = 1 + static_cast<DocId>(rng() % 6000);

    // The intersection starts from the first list, because starting empty would keep it empty.
    // Meeting that list again in the loop changes nothing.
    std::vector<DocId> unioned, common = lists[0];
    std::map<DocId, std::size_t> seen;
    for (const auto& l : lists) {
      std::vector<DocId> next;
      std::set_union(unioned.begin(), unioned.end(), l.begin(), l.end(), std::back_inserter(next));
      unioned = std::move(next);
      std::vector<DocId> both;
      std::set_intersection(common.begin(), common.end(), l.begin(), l.end(), std::back_inserter(both));
      common = std::move(both);
      // A list holds no duplicates, so the count is the number of lists with the document. The
      // map's ascending order later gives the sorted list that the two-match model needs.
      for (DocId d : l) ++seen[d];
    }
    {
      // Each composite gets new children, since the streams only move forward and their boxes are
      // handed over.
      Children c(lists);
      BufferedUnion<BoxedScorer, false> u(std::move(c.boxes), max_doc);
      check_against_model(u, unioned, rng, 80, jump);
    }
    {
      Children c(lists);
      BoxedScorer i = build_intersection(std::move(c.boxes), max_doc);
      check_against_model(*i, common, rng, 80, jump);
    }
    // The exclusion model reads lists[1], which a round with a single list does not have.
    if (count >= 2) {
      std::vector<DocId> twice;
      for (auto [d, n] : seen) {
        if (n >= 2) twice.push_back(d);
      }
      Children c(lists);
      MinMatchDisjunction<true> m(std::move(c.boxes), 2);
      check_against_model(m, twice, rng, 80, jump);

      std::vector<DocId> rest;
      std::set_difference(lists[0].begin(), lists[0].end(), lists[1].begin(), lists[1].end(), std::back_inserter(rest));
      Children x({lists[0], lists[1]});
      ExcludingStream<BoxedScorer> e(std::move(x.boxes[0]), std::move(x.boxes[1]));
      check_against_model(e, rest, rng, 80, jump);
    }
    // A fatal failure inside a helper returns only from that helper, so the loop has to check for
    // it and stop.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(CompositeStreamsTest, SummingUnionAddsTheScoresOfItsChildren) {
  Children c({{1, 2, 3}, {2, 3}, {3}});
  SumUnion u(std::move(c.boxes), 10);
  std::vector<float> scores;
  for (DocId d = u.current_doc(); d != kEndDoc; d = u.next_doc()) scores.push_back(u.score());
  // Document 1 is in one list at 2 points, document 2 in two at 3 and document 3 in three at 4.
  EXPECT_EQ(scores, (std::vector<float>{2.0f, 2 * 3.0f, 3 * 4.0f}));
}

}  // namespace
}  // namespace obrinda::query
