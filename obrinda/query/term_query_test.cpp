/*
 * Checks matching, counting, scoring, explaining and pruning of a single term on small segments
 * that each test builds itself. A typical case makes segments from text_doc(), puts them in a
 * FakeSearcher when BM25 needs collection statistics, compiles the term through the fixture, then
 * asks the compiled query about one segment at a time. Without scoring no searcher is needed, and
 * the term may then open as a constant-score stream or run as a range. Scores are compared exactly
 * when both sides come from the engine, and within a tolerance when one side is the formula
 * written out in the test.
 */
#include "obrinda/query/term_query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "obrinda/fieldnorm/fieldnorm_table.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/query_test_support.hpp"

namespace obrinda::query {
namespace {

using namespace testing;
using schema::FieldEntry;
using schema::FieldType;
using schema::IndexRecordOption;
using schema::Term;

// Each number is the position at which term_schema() adds the field, so the constants and the
// schema must keep the same order.
constexpr schema::Field kTermQueryTitle{0};  // text, frequencies, field norms
constexpr schema::Field kTag{1};    // text, frequencies, no field norms
constexpr schema::Field kSizeField{2};   // u64, fast only
constexpr schema::Field kFlagField{3};   // bool, fast only

schema::SharedSchema term_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::new_text_field_entry(
      "title", schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kWithFreqs, true, "default"}}));
  // Indexed like title except for the false, which leaves field norms out.
  // FieldWithoutNormsScoresAsLengthOne depends on this difference.
  builder.add_field(schema::new_text_field_entry(
      "tag", schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kWithFreqs, false, "default"}}));
  // Fast but not indexed, so a term on it has no postings to open: it compiles to a range without
  // scoring and to a SchemaError with it.
  builder.add_field(FieldEntry("size", FieldType::kU64, schema::NumericOptions{false, false, true, false, false}));
  builder.add_field(FieldEntry("flag", FieldType::kBool, schema::NumericOptions{false, false, true, false, false}));
  return builder.finish();
}

// An empty tag leaves the field out of the document instead of adding an empty value. The size is
// written in every case, as 0 when the caller gives none.
CompactDocument text_doc(const std::string& title, const std::string& tag = "", std::uint64_t size = 0) {
  CompactDocument d;
  d.add_field(kTermQueryTitle.id, {title});
  if (!tag.empty()) d.add_field(kTag.id, {tag});
  d.add_field(kSizeField.id, {size});
  return d;
}

class TermQueryTest : public ::testing::Test {
 protected:
  TermQueryTest() : index_(term_schema()) {}

  // Asks for term frequencies, which BM25 needs. The TermQuery is a temporary that ends with this
  // call, so the compiled query has to own its term, as TermCompiledQuery does.
  std::unique_ptr<CompiledQuery> compile(const Term& term, const ScoringContext& context) {
    return expect_ok(TermQuery(term, IndexRecordOption::kWithFreqs).compile(context));
  }
  // Needs only the schema: with scoring off there are no collection statistics to gather, so the
  // tests using it compile without a searcher.
  ScoringContext no_scoring() const { return ScoringContext::disabled(*index_.schema()); }

  TestIndex index_;
};

TEST_F(TermQueryTest, Bm25ScoresOfThreeDocumentsFollowTheFormula) {
  auto segment = index_.segment({text_doc("apple pie"), text_doc("apple apple banana cherry"), text_doc("banana")});
  FakeSearcher searcher(index_.schema(), {segment});
  auto query = compile(Term::from_field_text(kTermQueryTitle, "apple"), ScoringContext::enabled(searcher));
  const Hits hits = scored_hits(*query, *segment);
  ASSERT_EQ(hits.size(), 2u);

  // The titles hold 2, 4 and 1 tokens, which gives an average length of 7/3, and 2 of the 3
  // documents contain apple. The idf is ln(1 + 1.5 / 2.5) = ln 1.6, about 0.470.
  const float n = 2.0f, total = 3.0f, avgdl = 7.0f / 3.0f;
  const float idf = std::log(1.0f + (total - n + 0.5f) / (n + 0.5f));
  // BM25 with k1 = 1.2 and b = 0.75; 2.2 is k1 + 1. Document 0 (tf 1, length 2) gets about 0.470 *
  // 2.2 / 2.071 = 0.499 and document 1 (tf 2, length 4) about 0.470 * 4.4 / 3.843 = 0.538, so here
  // the second occurrence outweighs the longer title.
  const auto expected = [&](float tf, float dl) { return idf * 2.2f * tf / (tf + 1.2f * (0.25f + 0.75f * dl / avgdl)); };
  EXPECT_EQ(hits[0].first, 0u);
  // The tolerance scales with the score, since the engine may round its steps in another order
  // than the lambda does.
  EXPECT_NEAR(hits[0].second, expected(1, 2), 1e-5f * hits[0].second);
  EXPECT_EQ(hits[1].first, 1u);
  EXPECT_NEAR(hits[1].second, expected(2, 4), 1e-5f * hits[1].second);

  // The explanation: the product node with its idf node and the term's context line.
  const scoring::Explanation explained = expect_ok(query->explain(*segment, 1));
  // Exact equality on purpose: an explanation has to reproduce the very score that the search
  // reported, down to the last bit.
  EXPECT_EQ(explained.value, hits[1].second);
  EXPECT_EQ(explained.description, "TermQuery, product of...");
  ASSERT_TRUE(explained.details);
  EXPECT_EQ((*explained.details)[1].description, "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  EXPECT_EQ(explained.context, (std::vector<std::string>{"Term=" + schema::format_term_debug(Term::from_field_text(kTermQueryTitle, "apple"))}));
  // Document 2 exists but holds only banana. A document without the term is an error, not an
  // explanation with value 0.
  auto missing = query->explain(*segment, 2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Document #(2) does not match");
}

TEST_F(TermQueryTest, BoostScalesScoresAndLeavesExplainAlone) {
  std::vector<CompactDocument> docs;
  // Mixes two score levels, tf 2 in a title of three tokens and tf 1 in a title of two, so the
  // boost is checked on more than one value.
  for (int i = 0; i < 300; ++i) docs.push_back(text_doc(i % 3 == 0 ? "red red fox" : "red dog"));
  auto segment = index_.segment(std::move(docs));
  FakeSearcher searcher(index_.schema(), {segment});
  auto query = compile(Term::from_field_text(kTermQueryTitle, "red"), ScoringContext::enabled(searcher));
  auto plain = expect_ok(query->make_scorer(*segment, 1.0f));
  auto boosted = expect_ok(query->make_scorer(*segment, 2.0f));
  ASSERT_NE(scorer_cast<TermScorer>(boosted.get()), nullptr);
  int n = 0;
  // Both streams advance in step and must stay on the same document, because a boost changes
  // scores and never the matches.
  for (; plain->current_doc() != kEndDoc; plain->next_doc(), boosted->next_doc(), ++n) {
    ASSERT_EQ(boosted->current_doc(), plain->current_doc());
    // Doubling a float only changes its exponent, so the comparison can be exact; a factor such as
    // 1.1 could differ by rounding.
    ASSERT_EQ(boosted->score(), 2.0f * plain->score());
    // Samples documents 0, 50, 100 and so on up to 250. The explanation equals the score of the
    // unboosted stream, as explain() takes no boost.
    if (n % 50 == 0) {
      EXPECT_EQ(expect_ok(query->explain(*segment, plain->current_doc())).value, plain->score());
    }
  }
  EXPECT_EQ(n, 300);
}

TEST_F(TermQueryTest, FieldWithoutNormsScoresAsLengthOne) {
  auto segment = index_.segment({text_doc("x", "blue"), text_doc("x", "blue blue green green green green")});
  FakeSearcher searcher(index_.schema(), {segment});
  const Term blue = Term::from_field_text(kTag, "blue");
  auto query = compile(blue, ScoringContext::enabled(searcher));
  // Builds the same weight from the same searcher outside the query, so the expected scores can be
  // computed with a length chosen by the test.
  auto weight = expect_ok(scoring::bm25_weight_for_terms(searcher, std::span(&blue, 1)));
  const Hits hits = scored_hits(*query, *segment);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].second, weight.score(fieldnorm::fieldnorm_to_id(1), 1));
  // The second tag has six tokens, two of them blue. It is scored with tf 2 but length 1: the
  // frequency still counts while the real length is ignored.
  EXPECT_EQ(hits[1].second, weight.score(fieldnorm::fieldnorm_to_id(1), 2));
}

TEST_F(TermQueryTest, AbsentTermMatchesNothing) {
  auto segment = index_.segment({text_doc("one"), text_doc("two"), text_doc("three"), text_doc("four"),
                                 text_doc("five"), text_doc("six")});
  FakeSearcher searcher(index_.schema(), {segment});
  // An absent term behaves alike in both contexts, so each expectation below runs once with
  // scoring and once without.
  for (const ScoringContext& context : {ScoringContext::enabled(searcher), no_scoring()}) {
    auto query = compile(Term::from_field_text(kTermQueryTitle, "seven"), context);
    EXPECT_EQ(expect_ok(query->count(*segment)), 0u);
    EXPECT_TRUE(scored_hits(*query, *segment).empty());
    EXPECT_TRUE(unscored_calls(*query, *segment).empty());  // not even an empty block
    int calls = 0;
    // A threshold of -1 would let any score through, so zero calls shows that there was nothing to
    // offer. The call also succeeds without scoring, because the empty stream is accepted where
    // the all-documents stream is refused.
    EXPECT_TRUE(query->for_each_pruning(-1.0f, *segment, [&](DocId, float) { return float(++calls); }));
    EXPECT_EQ(calls, 0);
    // Document 5 is the last of the six, so the error comes from the missing term and not from a
    // document number out of range.
    auto explained = query->explain(*segment, 5);
    ASSERT_FALSE(explained);
    EXPECT_EQ(explained.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
    EXPECT_EQ(explained.error().text(), "Document #(5) does not match");
    EXPECT_EQ(expect_ok(query->make_scorer(*segment, 1.0f))->kind(), ScorerKind::kEmpty);
  }
}

TEST_F(TermQueryTest, WithoutScoringATermInEveryDocumentIsTheAllDocumentsStream) {
  std::vector<CompactDocument> docs;
  for (int i = 0; i < 10; ++i) docs.push_back(text_doc(i % 2 ? "common odd" : "common even"));
  // Deletes documents 1, 4 and 7, leaving 7 of 10 alive. The term's document frequency still
  // covers all 10, which is what selects the all-documents stream.
  auto segment = index_.segment(std::move(docs), {1, 4, 7});
  auto query = compile(Term::from_field_text(kTermQueryTitle, "common"), no_scoring());
  EXPECT_EQ(expect_ok(query->count(*segment)), 7u);
  EXPECT_EQ(expect_ok(query->make_scorer(*segment, 1.0f))->kind(), ScorerKind::kAllDocs);
  EXPECT_EQ(expect_ok(query->explain(*segment, 9)).description, "AllQuery");
  EXPECT_EQ(expect_ok(query->explain(*segment, 9)).value, 1.0f);
  // One past the last document, so even a stream that matches everything has no explanation for
  // it.
  EXPECT_FALSE(query->explain(*segment, 10));
  auto pruning = query->for_each_pruning(0.0f, *segment, [](DocId, float) { return 0.0f; });
  ASSERT_FALSE(pruning);
  EXPECT_EQ(pruning.error().text(), "for each pruning should only be called if scoring is enabled");
  // One call covers all 10 documents, the deleted ones included, whereas count() above gave 7. A
  // consumer of the unscored callback has to drop deleted documents itself.
  EXPECT_EQ(unscored_calls(*query, *segment), (std::vector<std::size_t>{10}));

  // A term in some documents: alive ones counted through the postings; the explanation
  // carries "<no score>" in place of the idf.
  auto odd = compile(Term::from_field_text(kTermQueryTitle, "odd"), no_scoring());
  EXPECT_EQ(expect_ok(odd->count(*segment)), 3u);  // 3, 5, 9
  const scoring::Explanation explained = expect_ok(odd->explain(*segment, 3));
  ASSERT_TRUE(explained.details);
  EXPECT_EQ((*explained.details)[1], scoring::Explanation("<no score>", 1.0f));
  // Without deletes the term info answers.
  auto whole = index_.segment({text_doc("odd"), text_doc("even"), text_doc("odd")});
  // The query compiled above also runs on this other segment: its entry is looked up when the
  // segment is opened, and gives a document frequency of 2.
  EXPECT_EQ(expect_ok(odd->count(*whole)), 2u);
}

TEST_F(TermQueryTest, PruningAboveEveryBlockMaximumDecodesNoFurtherBlock) {
  std::vector<CompactDocument> docs;
  for (int i = 0; i < 1000; ++i) docs.push_back(text_doc(i % 2 ? "word filler" : "word"));
  auto segment = index_.segment(std::move(docs));
  FakeSearcher searcher(index_.schema(), {segment});
  auto query = compile(Term::from_field_text(kTermQueryTitle, "word"), ScoringContext::enabled(searcher));
  int calls = 0;
  // No score can reach 1e30, so no block is worth scoring and the callback is never invoked.
  ASSERT_TRUE(query->for_each_pruning(1e30f, *segment, [&](DocId, float) { return float(++calls); }));
  EXPECT_EQ(calls, 0);
  // Repeats the run on a scorer the test holds, because the number of decoded blocks can be read
  // only from its cursor.
  auto scorer = expect_ok(query->make_scorer(*segment, 1.0f));
  auto* term = scorer_cast<TermScorer>(scorer.get());
  ASSERT_NE(term, nullptr);
  term->for_each_pruning(1e30f, [&](DocId, float) { return float(++calls); });
  // The one block was decoded when the scorer was opened. Later blocks are ruled out by their
  // maximum score alone, without being decoded.
  EXPECT_EQ(term->postings().block_cursor().blocks_decoded(), 1u);

  // A threshold below every score passes every document on, best first only by chance.
  std::vector<DocId> seen;
  // The callback's return value becomes the new threshold. Returning -1 keeps it below every
  // score, so nothing is pruned; returning the score instead would start to skip documents.
  ASSERT_TRUE(query->for_each_pruning(-1.0f, *segment, [&](DocId d, float) { seen.push_back(d); return -1.0f; }));
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(TermQueryTest, FastOnlyFieldIsARangeWithoutScoringAndNotIndexedWithIt) {
  // The value 70 sits beside the two 7s to show that the range has both ends at the term and takes
  // in nothing larger.
  auto segment = index_.segment({text_doc("a", "", 7), text_doc("b", "", 3), text_doc("c", "", 7), text_doc("d", "", 70)});
  auto query = compile(Term::from_field_u64(kSizeField, 7), no_scoring());
  // A range match has no statistics behind it, so each hit carries the constant score 1.
  EXPECT_EQ(scored_hits(*query, *segment), (Hits{{0, 1.0f}, {2, 1.0f}}));
  EXPECT_EQ(expect_ok(query->count(*segment)), 2u);

  FakeSearcher searcher(index_.schema(), {segment});
  // Compiled directly, since the failure itself is wanted here and the fixture's helper expects
  // success. The error arises while compiling, before any segment is opened.
  auto scored = TermQuery(Term::from_field_u64(kSizeField, 7), IndexRecordOption::kBasic).compile(ScoringContext::enabled(searcher));
  ASSERT_FALSE(scored);
  EXPECT_EQ(scored.error().kind(), core::IndexEngineErrorKind::kSchemaError);
  EXPECT_EQ(scored.error().text(), "Field \"size\" is not indexed.");
}

// Compiled against the searcher, a term keeps the entries it summed its document frequency
// from; its scores, counts and explanations equal those of a term compiled from the same
// statistics alone, also on a segment the searcher does not hold.
TEST_F(TermQueryTest, EntriesKeptFromTheSearcherScoreAsLookedUpOnes) {
  std::vector<CompactDocument> many;
  // Puts apple in 100 documents and pear in all 300, so the two words cover a partial and a full
  // match in this segment.
  for (int i = 0; i < 300; ++i) many.push_back(text_doc(i % 3 == 0 ? "apple apple pear" : "pear plum"));
  auto first = index_.segment(std::move(many));
  auto second = index_.segment({text_doc("plum"), text_doc("cherry")});
  // Contains a deleted document with apple, so counting has to go through the postings here
  // instead of using the document frequency.
  auto third = index_.segment({text_doc("apple"), text_doc("banana apple"), text_doc("apple")}, {1});
  // Left out of the searcher on purpose: the kept entries have nothing for it, so the term must be
  // looked up when this segment is opened.
  auto outside = index_.segment({text_doc("apple pear"), text_doc("apple")});
  FakeSearcher searcher(index_.schema(), {first, second, third});
  for (const char* word : {"apple", "pear", "cherry", "absent"}) {
    const Term term = Term::from_field_text(kTermQueryTitle, word);
    auto kept = compile(term, ScoringContext::enabled(searcher));
    auto looked_up = compile(term, ScoringContext::enabled(*index_.schema(), searcher));
    for (const auto& segment : {first, second, third, outside}) {
      EXPECT_EQ(scored_hits(*kept, *segment), scored_hits(*looked_up, *segment)) << word;
      EXPECT_EQ(expect_ok(kept->count(*segment)), expect_ok(looked_up->count(*segment))) << word;
      auto a = kept->explain(*segment, 0);
      auto b = looked_up->explain(*segment, 0);
      // Document 0 lacks the term in some pairs, such as apple in the second segment, where both
      // sides must fail. Values are compared only when both exist.
      ASSERT_EQ(a.has_value(), b.has_value()) << word;
      if (a) {
        EXPECT_EQ(*a, *b) << word;
      }
    }
  }
}

TEST_F(TermQueryTest, QueryFormAndTerms) {
  const TermQuery query(Term::from_field_text(kTermQueryTitle, "readme"), IndexRecordOption::kBasic);
  EXPECT_EQ(query.debug(), "TermQuery(" + schema::format_term_debug(query.term()) + ")");
  std::vector<std::pair<Term, bool>> visited;
  // The flag tells the visitor whether positions are needed. A single term never needs them, so
  // the expected pair holds false.
  query.visit_terms([&](const Term& t, bool positions) { visited.emplace_back(t, positions); });
  EXPECT_EQ(visited, (std::vector<std::pair<Term, bool>>{{query.term(), false}}));
  auto copy = query.clone();
  ASSERT_NE(query_cast<TermQuery>(copy.get()), nullptr);
  EXPECT_EQ(query_cast<TermQuery>(copy.get())->term(), query.term());
}

}  // namespace
}  // namespace obrinda::query
