/*
 * Checks fuzzy term matching from compilation to hits: which terms are refused, which documents
 * fall within an edit distance, how hits score, and how automata and their builders are shared.
 * The fixture holds one segment of ten documents; its tests compile queries with scoring disabled
 * and, where they check hits, walk a scorer over that segment. Expected ids are positions in the
 * fixture's document list, so inserting or reordering documents there changes them. The last two
 * tests need no index: one covers the upper bound of a byte prefix, the other builders requested
 * by several threads.
 */
#include "obrinda/query/fuzzy_term_query.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/query_test_support.hpp"

namespace obrinda::query {
namespace {

using namespace testing;
using schema::IndexRecordOption;
using schema::Term;

// These ids must match the order in which title_schema() adds the fields.
constexpr schema::Field kFuzzyTitle{0};
constexpr schema::Field kSize{1};
constexpr schema::Field kAttrs{2};

schema::SharedSchema title_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::new_text_field_entry(
      "title", schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kWithFreqs, true, "default"}}));
  builder.add_field(schema::FieldEntry("size", schema::FieldType::kU64, schema::NumericOptions{false, true, false, false, false}));
  builder.add_field(schema::FieldEntry("attrs", schema::FieldType::kJsonObject,
                                       schema::JsonObjectOptions{false, schema::TextFieldIndexing{}, false, false}));
  return builder.finish();
}

// A Json term: path, terminator, nested type code and value bytes.
Term json_term(std::string_view path, char code, std::string_view value) {
  Term term = Term::with_type(kAttrs, schema::ValueType::kJson);
  term.append_bytes(path);
  // The explicit length of 1 keeps the zero byte; built from the literal alone, the view would be
  // empty.
  term.append_bytes(std::string_view("\0", 1));
  term.append_bytes(std::string_view(&code, 1));
  term.append_bytes(value);
  return term;
}

class FuzzyTermQueryTest : public ::testing::Test {
 protected:
  FuzzyTermQueryTest() : index_(title_schema()) {
    // These titles become documents 0 to 7. The two JSON documents after them, 8 and 9, hold the
    // same value under different paths, so only the path can tell them apart.
    const char* titles[] = {"documents", "dacu", "docu", "form", "from", "other", "docs docu dacu", "fomr"};
    std::vector<CompactDocument> docs;
    for (const char* t : titles) docs.push_back(doc({{kFuzzyTitle.id, {std::string(t)}}}));
    docs.push_back(doc({{kAttrs.id, {schema::document::OwnedObject{{"name", {std::string("document")}}}}}}));
    docs.push_back(doc({{kAttrs.id, {schema::document::OwnedObject{{"other", {std::string("document")}}}}}}));
    segment_ = index_.segment(std::move(docs));
  }

  core::EngineResult<std::unique_ptr<CompiledQuery>> compile(const FuzzyTermQuery& query) {
    return query.compile(ScoringContext::disabled(*index_.schema()));
  }
  std::vector<DocId> matches(const FuzzyTermQuery& query) {
    // The compiled query and its scorer are temporaries that live to the end of the full
    // expression, so both outlast the walk in docs_of.
    return docs_of(*expect_ok(expect_ok(compile(query))->make_scorer(*segment_, 1.0f)));
  }
  std::string compile_error(const FuzzyTermQuery& query) {
    auto compiled = compile(query);
    EXPECT_FALSE(compiled);
    // EXPECT_FALSE does not stop the test, so a query that compiled must not be asked for its
    // error. The empty string then fails the caller's comparison as well.
    return compiled ? "" : compiled.error().text();
  }

  TestIndex index_;
  SegmentPtr segment_;
};

TEST_F(FuzzyTermQueryTest, CompileRefusesWhatIsNotATextTermWithinTwoEdits) {
  EXPECT_EQ(compile_error(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "docu"), 3, true)),
            "Levenshtein distance of 3 is not allowed. Choose a value less than 3");
  EXPECT_EQ(compile_error(FuzzyTermQuery(Term::from_field_u64(kSize, 7), 1, true)),
            "The fuzzy term query requires a string term.");
  // The byte 0xFF never occurs in UTF-8, so a term of a text field is still refused when its bytes
  // are not valid text.
  EXPECT_EQ(compile_error(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "a\xFF"), 1, true)),
            "The fuzzy term query requires a string term.");
  std::string eight(8, '\0');
  EXPECT_EQ(compile_error(FuzzyTermQuery(json_term("name", 'i', eight), 1, true)),
            "The fuzzy term query requires a string path type for a json term. Found I64");
  EXPECT_EQ(compile_error(FuzzyTermQuery(json_term("name", 's', "a\xFF"), 1, true)),
            "Failed to convert json term value bytes to utf8 string.");
  EXPECT_EQ(compile_error(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, std::string(1001, 'a')), 2, true)),
            "The fuzzy term query text is longer than 1000 characters.");
  // 1000 characters is the longest text accepted, one fewer than the refused text above.
  EXPECT_TRUE(compile(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, std::string(1000, 'a')), 0, true)));
  EXPECT_EQ(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "docu"), 1, true, true).debug(),
            "FuzzyTermQuery { term: " + schema::format_term_debug(Term::from_field_text(kFuzzyTitle, "docu")) +
                ", distance: 1, transposition_cost_one: true, prefix: true }");
}

TEST_F(FuzzyTermQueryTest, MatchesByDistanceTranspositionAndPrefix) {
  EXPECT_EQ(matches(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "docu"), 0, true)), (std::vector<DocId>{2, 6}));
  // Swapping two neighbours costs one edit here, so "from" (4) and "fomr" (7) are both one step
  // from "form". Without that rule each needs two edits, which is why the next query finds only
  // document 3 and distance 2 brings them back.
  EXPECT_EQ(matches(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "form"), 1, true)), (std::vector<DocId>{3, 4, 7}));
  EXPECT_EQ(matches(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "form"), 1, false)), (std::vector<DocId>{3}));
  EXPECT_EQ(matches(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "form"), 2, false)), (std::vector<DocId>{3, 4, 7}));
  // With the prefix flag a term matches when its beginning is close enough: "documents" starts
  // with "docu", so document 0 joins 1, 2 and 6.
  EXPECT_EQ(matches(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "docu"), 1, true, true)),
            (std::vector<DocId>{0, 1, 2, 6}));
  EXPECT_EQ(matches(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "zzzz"), 1, true)), (std::vector<DocId>{}));
}

TEST_F(FuzzyTermQueryTest, EveryHitScoresTheBoostOnceAndExplainsAsAutomatonScorer) {
  // Document 6 holds three accepted terms (docs, docu, dacu) and comes once.
  auto compiled = expect_ok(compile(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, "docu"), 1, true)));
  // A boost other than 1 shows that the score is the boost itself, not a value that grows with the
  // number of matching terms.
  auto scorer = expect_ok(compiled->make_scorer(*segment_, 2.5f));
  std::vector<DocId> docs;
  for (DocId d = scorer->current_doc(); d != kEndDoc; d = scorer->next_doc()) {
    docs.push_back(d);
    EXPECT_EQ(scorer->score(), 2.5f);
  }
  EXPECT_EQ(docs, (std::vector<DocId>{1, 2, 6}));
  EXPECT_EQ(expect_ok(compiled->count(*segment_)), 3u);
  // explain takes no boost, so it reports 1.0 although the scorer above was made with 2.5.
  EXPECT_EQ(expect_ok(compiled->explain(*segment_, 6)), scoring::Explanation("AutomatonScorer", 1.0f));
  // "documents" is five insertions away from "docu", so document 0 is no match and explain returns
  // an error rather than a zero score.
  auto missing = compiled->explain(*segment_, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Document does not exist");
}

TEST_F(FuzzyTermQueryTest, JsonTermsStayInsideTheirPath) {
  auto compiled = expect_ok(compile(FuzzyTermQuery(json_term("name", 's', "documant"), 1, true)));
  // A cast to a reference throws if compile ever returns another type, which fails the test here.
  const auto& automaton = dynamic_cast<const AutomatonCompiledQuery&>(*compiled);
  EXPECT_EQ(automaton.json_path(), std::string("name\0", 5));
  // "documant" is one substitution from "document", which documents 8 and 9 both hold; only 8
  // holds it under "name".
  EXPECT_EQ(docs_of(*expect_ok(compiled->make_scorer(*segment_, 1.0f))), (std::vector<DocId>{8}));
  EXPECT_EQ(matches(FuzzyTermQuery(json_term("other", 's', "document"), 0, false)), (std::vector<DocId>{9}));
}

// A short text compiled again takes the automaton made the first time (per distance,
// transposition and prefix) and matches the same; a long one is made anew.
TEST_F(FuzzyTermQueryTest, ShortTextsCompiledAgainShareTheirAutomaton) {
  std::vector<std::unique_ptr<CompiledQuery>> held;  // each automaton lives while compared
  const auto automaton_of = [&](const std::string& text, std::uint8_t distance, bool prefix) {
    // Keeping every compiled query in held stops a freed automaton's address from being reused,
    // which could make two different automata compare equal.
    held.push_back(expect_ok(compile(FuzzyTermQuery(Term::from_field_text(kFuzzyTitle, text), distance, true, prefix))));
    return &dynamic_cast<const AutomatonCompiledQuery&>(*held.back()).automaton();
  };
  const auto* first = automaton_of("hapy", 1, false);
  EXPECT_EQ(automaton_of("hapy", 1, false), first);
  EXPECT_NE(automaton_of("hapy", 2, false), first);
  EXPECT_NE(automaton_of("hapy", 1, true), first);
  EXPECT_NE(automaton_of("hapz", 1, false), first);
  const std::string long_text(40, 'h');
  EXPECT_NE(automaton_of(long_text, 1, false), automaton_of(long_text, 1, false));
  // matches() compiles afresh on each call, so the second call tests that a reused automaton
  // carries no state over from the first walk. "from" (4) is two edits from "fomr" and stays out.
  const FuzzyTermQuery again(Term::from_field_text(kFuzzyTitle, "fomr"), 1, true);
  EXPECT_EQ(matches(again), (std::vector<DocId>{3, 7}));
  EXPECT_EQ(matches(again), (std::vector<DocId>{3, 7}));
}

// The successor is the exclusive upper end of the range of strings with a given prefix. The last
// byte below 0xFF is raised by one and everything after it dropped: "ab\xFF\xFF" gives "ac". With
// no such byte there is no upper bound, hence nullopt.
TEST(FuzzyPrefixBoundTest, SuccessorDropsTrailingFfBytes) {
  EXPECT_EQ(prefix_successor("name"), "namf");
  EXPECT_EQ(prefix_successor(std::string("ab\xFF\xFF", 4)), "ac");
  EXPECT_EQ(prefix_successor(std::string("\xFF\xFF", 2)), std::nullopt);
  EXPECT_EQ(prefix_successor(""), std::nullopt);
}

TEST(AutomatonBuilderTableTest, EightThreadsMakeEachBuilderOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread appends only to its own inner vector and no
  // lock is needed.
  std::vector<std::vector<const levenshtein::LevenshteinAutomatonBuilder*>> seen(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&seen, t] {
      for (std::uint8_t d = 0; d <= 2; ++d) {
        for (bool swap : {false, true}) seen[t].push_back(&automaton_builder(d, swap));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
  // Three distances times two transposition settings give six builders. Six distinct addresses
  // together with a made count of six rule out a builder that was constructed twice and thrown
  // away.
  EXPECT_EQ(std::set(seen[0].begin(), seen[0].end()).size(), 6u);
  EXPECT_EQ(automaton_builders_made(), 6u);
  EXPECT_EQ(automaton_builder(2, true).distance(), 2);
  EXPECT_TRUE(automaton_builder(2, true).transposition_cost_one());
}

}  // namespace
}  // namespace obrinda::query
