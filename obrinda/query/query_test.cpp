/*
 * Runs small in-memory segments through the default operations of the query model and checks
 * counts, error passing and segment addressing, then checks explanation lists and the ranking of
 * scores. The failing query pair picks its broken segment by document count, so one query can
 * succeed on some segments of a searcher and fail on another. Terms and documents name the text
 * field by its number, 0, so the schema helper and the document helper have to agree on it.
 */
#include "obrinda/query/query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/all_query.hpp"
#include "obrinda/query/query_test_support.hpp"
#include "obrinda/query/score_order.hpp"
#include "obrinda/query/term_query.hpp"

namespace obrinda::query {
namespace {

using namespace testing;

schema::SharedSchema title_size_attrs_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::new_text_field_entry(
      "title", schema::TextOptions{schema::TextFieldIndexing{schema::IndexRecordOption::kWithFreqs, true, "default"}}));
  return builder.finish();
}

// Keeps the order of the titles, because the tests name documents by their position in this list,
// both when deleting and when explaining.
std::vector<CompactDocument> titled(std::vector<std::string> titles) {
  std::vector<CompactDocument> out;
  for (auto& t : titles) out.push_back(doc({{0, {std::move(t)}}}));
  return out;
}

// Matches every document of a segment through the default operations; a segment of
// `failing_max_doc` documents cannot build its scorer.
class FailingOnSizeQuery final : public CompiledQuery {
 public:
  // With 0 no segment that holds documents fails, which gives the tests a working scorer from the
  // same class.
  explicit FailingOnSizeQuery(std::uint32_t failing_max_doc) : failing_(failing_max_doc) {}
  core::EngineResult<std::unique_ptr<ScoredDocStream>> make_scorer(const index::SegmentReader& segment,
                                                                   float) const override {
    // The comparison uses max_doc, not the number of alive documents, so deletes do not change
    // which segment fails.
    if (segment.max_doc() == failing_) return std::unexpected(core::IndexEngineError::internal_error("broken segment"));
    return std::make_unique<AllDocsStream>(segment.max_doc());
  }
  core::EngineResult<scoring::Explanation> explain(const index::SegmentReader&, DocId) const override {
    return scoring::Explanation("x", 0.0f);
  }

 private:
  std::uint32_t failing_;
};

// Wraps the compiled query above so that the inherited Query::count can be tested through compile,
// with the same size deciding the failure.
class FailingOnSize final : public Query {
 public:
  static constexpr QueryKind kKind = QueryKind::kAll;
  explicit FailingOnSize(std::uint32_t failing_max_doc) : failing_(failing_max_doc) {}
  std::unique_ptr<Query> clone() const override { return std::make_unique<FailingOnSize>(failing_); }
  QueryKind kind() const override { return kKind; }
  std::string debug() const override { return "FailingOnSize"; }
  core::EngineResult<std::unique_ptr<CompiledQuery>> compile(const ScoringContext&) const override {
    return std::make_unique<FailingOnSizeQuery>(failing_);
  }

 private:
  std::uint32_t failing_;
};

TEST(QueryModelTest, CountSumsSegmentsAndOneFailureFailsIt) {
  TestIndex index(title_size_attrs_schema());
  // Matches of b by segment are 2, then 1, then 1 because document 0 of the last is deleted: 4 in
  // all. All documents give 3 + 1 + 2 = 6. The empty delete list of the middle segment means no
  // deletes.
  FakeSearcher searcher(index.schema(), {index.segment(titled({"a b", "b", "c"})), index.segment(titled({"b"}), {}),
                                         index.segment(titled({"b", "b", "a"}), {0})});
  EXPECT_EQ(expect_ok(TermQuery(schema::Term::from_field_text({0}, "b"), schema::IndexRecordOption::kBasic).count(searcher)), 4u);
  EXPECT_EQ(expect_ok(AllQuery().count(searcher)), 6u);
  // No segment has 7 documents, so nothing fails and the sum equals that of AllQuery.
  EXPECT_EQ(expect_ok(FailingOnSize(7).count(searcher)), 6u);
  // Only the middle segment has one document. The 3 already counted in the first must not come
  // back as a partial answer.
  auto failed = FailingOnSize(1).count(searcher);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "broken segment");
}

TEST(QueryModelTest, DefaultTraversalsPassMakeScorerErrorsOn) {
  TestIndex index(title_size_attrs_schema());
  auto segment = index.segment(titled({"a"}));
  FailingOnSizeQuery query(1);
  // Shared by both halves of the test: it has to stay 0 through the errors here and through the
  // pruned walk at the end.
  int calls = 0;
  EXPECT_FALSE(query.count(*segment));
  EXPECT_FALSE(query.for_each_scored(*segment, [&](DocId, float) { ++calls; }));
  EXPECT_FALSE(query.for_each_unscored(*segment, [&](std::span<const DocId>) { ++calls; }));
  EXPECT_FALSE(query.for_each_pruning(0.0f, *segment, [&](DocId, float) { return float(++calls); }));
  EXPECT_EQ(calls, 0);

  // The defaults over a working scorer: 64 matches give a full block and an empty one.
  std::vector<std::string> many(64, "x");
  auto sixty_four = index.segment(titled(many));
  FailingOnSizeQuery working(0);
  // The walk stops only at a block that is not full. After 64 ids it cannot know that the stream
  // is finished, so it asks again and passes on the empty block.
  EXPECT_EQ(unscored_calls(working, *sixty_four), (std::vector<std::size_t>{64, 0}));
  EXPECT_EQ(expect_ok(working.count(*index.segment(titled(many), {3, 4}))), 62u);
  ASSERT_TRUE(working.for_each_pruning(1.0f, *sixty_four, [&](DocId, float) { return float(++calls); }));
  EXPECT_EQ(calls, 0);  // a score equal to the threshold is not passed on
}

TEST(QueryModelTest, ExplainGoesToTheAddressedSegment) {
  TestIndex index(title_size_attrs_schema());
  // The two segments differ at the same ids: document 0 has the term a in the first but not in the
  // second. An explain that ignored the ordinal would therefore accept {1, 0} and reject {1, 1}.
  FakeSearcher searcher(index.schema(), {index.segment(titled({"a", "b"})), index.segment(titled({"b", "a b"}))});
  const TermQuery query(schema::Term::from_field_text({0}, "a"), schema::IndexRecordOption::kWithFreqs);
  EXPECT_TRUE(query.explain(searcher, {1, 1}));
  auto wrong = query.explain(searcher, {1, 0});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "Document #(0) does not match");
  // Two segments make 0 and 1 the valid ordinals, so 2 is the first one past the end.
  auto stale = query.explain(searcher, {2, 0});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
}

TEST(QueryModelTest, ExplanationListsStayAbsentUntilUsed) {
  scoring::Explanation bare("AllQuery", 1.0f);
  EXPECT_FALSE(bare.details);
  EXPECT_FALSE(bare.context);
  // The copy must own its lists: adding to it may create its details, but not its context and not
  // the details of the source.
  scoring::Explanation copy = bare;
  copy.add_const("k1", 1.2f);
  EXPECT_EQ(copy.details->size(), 1u);
  EXPECT_FALSE(copy.context);
  EXPECT_FALSE(bare.details);
}

TEST(ScoreOrderTest, NanRanksBelowEveryNumberInAStrictWeakOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Two NaNs and both zeros are included, so pairs that should tie are tested along with the
  // ordered ones.
  const std::vector<float> values = {nan, -inf, -1.0f, -0.0f, 0.0f, 0.5f, inf, nan};
  for (float a : values) {
    // A plain float comparison fails here for NaN, which is not equal to itself. The order must
    // treat it as a tie.
    EXPECT_FALSE(compare_scores(a, a) != 0);
    for (float b : values) {
      // Comparing 0 with the swapped result reverses it, so less must become greater and a tie
      // must stay a tie.
      EXPECT_EQ(compare_scores(a, b), 0 <=> compare_scores(b, a)) << a << " " << b;
      if (std::isnan(a) && !std::isnan(b)) {
        EXPECT_TRUE(compare_scores(a, b) < 0);
      }
      for (float c : values) {  // transitivity, incomparability included
        if (compare_scores(a, b) <= 0 && compare_scores(b, c) <= 0) {
          EXPECT_TRUE(compare_scores(a, c) <= 0);
        }
      }
    }
  }
  // A ranking sort with NaNs stays ordered: best first, NaN scores last, ties by id.
  std::mt19937 rng(3);
  // The fixed seed repeats the same hits on each run. Only 20 distinct numbers over 500 hits force
  // many ties, which the id has to settle.
  std::vector<std::pair<float, DocId>> hits;
  for (DocId d = 0; d < 500; ++d) hits.emplace_back(rng() % 7 == 0 ? nan : float(rng() % 20), d);
  std::sort(hits.begin(), hits.end(), [](const auto& x, const auto& y) {
    return ranks_before(x.first, x.second, y.first, y.second);
  });
  // Checking neighbours is enough, because the order was shown above to be transitive.
  for (std::size_t i = 1; i < hits.size(); ++i) {
    ASSERT_FALSE(ranks_before(hits[i].first, hits[i].second, hits[i - 1].first, hits[i - 1].second)) << i;
  }
  EXPECT_TRUE(std::isnan(hits.back().first));
  // At equal scores the segment ordinal decides before the document id, so document 9 of segment 0
  // precedes document 0 of segment 1.
  EXPECT_TRUE(ranks_before(1.0f, HitAddress{0, 9}, 1.0f, HitAddress{1, 0}));
}

}  // namespace
}  // namespace obrinda::query
