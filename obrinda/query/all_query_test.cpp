/*
 * Checks the all-documents query on small in-memory segments: the sizes of its unscored blocks,
 * its pruning cut-off, its count with deleted documents, and where a boost shows. Each test
 * compiles with scoring disabled, and the scores still come out as 1.0 or the boost.
 */
#include "obrinda/query/all_query.hpp"

#include <gtest/gtest.h>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/query_test_support.hpp"

namespace obrinda::query {
namespace {

using namespace testing;

schema::SharedSchema make_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry("n", schema::FieldType::kU64, schema::NumericOptions{true, false, false, false, false}));
  return builder.finish();
}

// Document i holds the value i in field 0; the query never looks at it, so only n matters.
std::vector<CompactDocument> docs(int n) {
  std::vector<CompactDocument> out;
  for (int i = 0; i < n; ++i) out.push_back(doc({{0, {std::uint64_t(i)}}}));
  return out;
}

TEST(AllQueryTest, WalksEveryDocumentInBlocks) {
  TestIndex index(make_schema());
  auto query = expect_ok(AllQuery().compile(ScoringContext::disabled(*index.schema())));
  auto hundred = index.segment(docs(100));
  // 100 documents arrive as one full block of 64 and a rest of 36.
  EXPECT_EQ(unscored_calls(*query, *hundred), (std::vector<std::size_t>{64, 36}));
  const Hits hits = scored_hits(*query, *hundred);
  ASSERT_EQ(hits.size(), 100u);
  for (DocId d = 0; d < 100; ++d) EXPECT_EQ(hits[d], std::pair(d, 1.0f));
  // When the count is a multiple of 64, the last full block does not show the end, so one more
  // call with no documents follows.
  EXPECT_EQ(unscored_calls(*query, *index.segment(docs(128))), (std::vector<std::size_t>{64, 64, 0}));

  int calls = 0;
  // 1.0 does not exceed a threshold of 1.0, so the callback must not run.
  ASSERT_TRUE(query->for_each_pruning(1.0f, *hundred, [&](DocId, float) { return float(++calls); }));
  EXPECT_EQ(calls, 0);
  // calls is still 0 here. The first two calls return 0.5 and keep the threshold below 1.0; the
  // third returns 1.0, which silences the other 97 documents.
  ASSERT_TRUE(query->for_each_pruning(0.5f, *hundred, [&](DocId, float) { return ++calls < 3 ? 0.5f : 1.0f; }));
  EXPECT_EQ(calls, 3);
}

TEST(AllQueryTest, CountsAliveDocuments) {
  TestIndex index(make_schema());
  auto query = expect_ok(AllQuery().compile(ScoringContext::disabled(*index.schema())));
  // The ids 2, 5 and 9 are deleted, leaving 10 - 3 = 7.
  EXPECT_EQ(expect_ok(query->count(*index.segment(docs(10), {2, 5, 9}))), 7u);
  EXPECT_EQ(expect_ok(query->count(*index.segment(docs(10)))), 10u);
}

TEST(AllQueryTest, BoostScoresButExplainSaysOne) {
  TestIndex index(make_schema());
  auto segment = index.segment(docs(5));
  auto query = expect_ok(AllQuery().compile(ScoringContext::disabled(*index.schema())));
  auto boosted = expect_ok(query->make_scorer(*segment, 2.5f));
  EXPECT_EQ(boosted->kind(), ScorerKind::kConstScore);
  for (DocId d = boosted->current_doc(); d != kEndDoc; d = boosted->next_doc()) EXPECT_EQ(boosted->score(), 2.5f);
  EXPECT_EQ(expect_ok(query->make_scorer(*segment, 1.0f))->kind(), ScorerKind::kAllDocs);
  // explain takes no boost, so it reports 1.0 whatever make_scorer was given.
  EXPECT_EQ(expect_ok(query->explain(*segment, 4)), scoring::Explanation("AllQuery", 1.0f));
  // Five documents have the ids 0 to 4, so 5 is the first id past the end.
  auto past = query->explain(*segment, 5);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), "Document #(5) does not match");
  EXPECT_EQ(AllQuery().debug(), "AllQuery");
}

}  // namespace
}  // namespace obrinda::query
