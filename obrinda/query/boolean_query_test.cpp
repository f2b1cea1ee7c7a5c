/*
 * Exercises boolean queries from construction through compilation to their walks over a segment.
 * One group of tests uses a fixed ten-document segment and checks both the matching documents and
 * the concrete scorer type the assembly picked, since several scorer shapes could return the same
 * documents. Two further tests use seeded random data: one compares queries with a per-document
 * model, the other compares pruned walks with a plain walk filtered by the same threshold.
 * Expected scores are built from single-term queries compiled over the same segment, so no score
 * formula is repeated here.
 */
#include "obrinda/query/boolean_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/all_query.hpp"
#include "obrinda/query/internal/buffered_union.hpp"
#include "obrinda/query/fuzzy_term_query.hpp"
#include "obrinda/query/internal/intersection.hpp"
#include "obrinda/query/internal/min_match_disjunction.hpp"
#include "obrinda/query/query_test_support.hpp"
#include "obrinda/query/term_query.hpp"

namespace obrinda::query {
namespace {

using namespace testing;
using schema::IndexRecordOption;
using schema::Term;

// The field id is fixed at 0, which holds because make_boolean_schema adds a single field; another
// field added before it would make these terms point at the wrong one.
constexpr schema::Field kTitle{0};
// The most negative finite float, so pruning that starts here drops no ordinary score, not even
// zero. numeric_limits::min would be a small positive number and would not do.
constexpr float kLowest = std::numeric_limits<float>::lowest();

schema::SharedSchema make_boolean_schema() {
  schema::SchemaBuilder builder;
  // Frequencies must be indexed: term scorers stay an unboxed list, the form block-max WAND needs,
  // only when they all read frequencies.
  builder.add_field(schema::new_text_field_entry(
      "title", schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kWithFreqs, true, "default"}}));
  return builder.finish();
}

std::unique_ptr<Query> term(const std::string& word) {
  return std::make_unique<TermQuery>(Term::from_field_text(kTitle, word), IndexRecordOption::kWithFreqs);
}
std::unique_ptr<Query> fuzzy(const std::string& word) {
  // Edit distance 1 with a transposition counted as one edit, so a swap of two neighbouring
  // letters still matches. Its scorer is not a term scorer, which lets tests force the boxed
  // paths.
  return std::make_unique<FuzzyTermQuery>(Term::from_field_text(kTitle, word), 1, true);
}
std::unique_ptr<Query> all() { return std::make_unique<AllQuery>(); }

BooleanClause should(std::unique_ptr<Query> q) { return {Occur::kShould, std::move(q)}; }
BooleanClause must(std::unique_ptr<Query> q) { return {Occur::kMust, std::move(q)}; }
BooleanClause must_not(std::unique_ptr<Query> q) { return {Occur::kMustNot, std::move(q)}; }

// Builds the list by moving each argument in turn. A braced vector initializer would copy its
// elements, and a clause owns its query through a unique_ptr, so it cannot be copied. The comma
// fold runs left to right, which keeps clause order as written.
template <class... C>
std::vector<BooleanClause> clauses(C... list) {
  std::vector<BooleanClause> out;
  (out.push_back(std::move(list)), ...);
  return out;
}

std::vector<DocId> docs_of_hits(const Hits& hits) {
  std::vector<DocId> docs;
  for (const auto& hit : hits) docs.push_back(hit.first);
  return docs;
}

// Holds one small segment and the helpers that compile a query with or without scoring and run it
// there. The expected document ids in the tests depend on the order and wording of the titles in
// the constructor.
class BooleanQueryTest : public ::testing::Test {
 protected:
  BooleanQueryTest() : index_(make_boolean_schema()) {
    // Positions become document ids: apple is in 0, 1, 4, 8; banana in 0, 2, 4, 6; cherry in 2, 3,
    // 4, 9; durian in 5 and elder in 7. Document 4 alone holds all three common words, and 8 and 9
    // repeat a word to give a frequency of two.
    const char* titles[] = {"apple banana", "apple", "banana cherry", "cherry", "apple cherry banana",
                            "durian",       "banana", "elder",        "apple apple", "cherry cherry"};
    std::vector<CompactDocument> docs;
    for (const char* t : titles) docs.push_back(doc({{kTitle.id, {std::string(t)}}}));
    segment_ = index_.segment(std::move(docs));
    searcher_ = std::make_unique<FakeSearcher>(index_.schema(), std::vector<SegmentPtr>{segment_});
  }

  std::unique_ptr<CompiledQuery> scored(const Query& query) {
    return expect_ok(query.compile(ScoringContext::enabled(*searcher_)));
  }
  std::unique_ptr<CompiledQuery> unscored(const Query& query) {
    // Compiling without scoring needs just the schema, so no searcher is passed.
    return expect_ok(query.compile(ScoringContext::disabled(*index_.schema())));
  }
  // Gives access to build_boolean_scorer, which the base class lacks. The cast is to a reference,
  // so a query that compiles to another type throws instead of yielding null.
  const BooleanCompiledQuery& as_boolean(const CompiledQuery& compiled) {
    return dynamic_cast<const BooleanCompiledQuery&>(compiled);
  }
  std::vector<DocId> matches(const Query& query) { return docs_of_hits(scored_hits(*scored(query), *segment_)); }
  // The score a word gives a document when queried alone, or 0 when the document lacks it. Boolean
  // scores are expected to be sums of these.
  float term_score(const std::string& word, DocId doc) {
    for (const auto& [d, s] : scored_hits(*scored(*term(word)), *segment_)) {
      if (d == doc) return s;
    }
    return 0.0f;
  }
  // Collects what a pruned walk reports. The callback hands back the starting threshold each time,
  // so the bar never rises and, with the default, the result can be compared with a full scored
  // walk.
  Hits pruned(const CompiledQuery& compiled, float threshold = kLowest) {
    Hits hits;
    auto done = compiled.for_each_pruning(threshold, *segment_, [&](DocId d, float s) {
      hits.emplace_back(d, s);
      return threshold;
    });
    EXPECT_TRUE(done);
    return hits;
  }

  TestIndex index_;
  SegmentPtr segment_;
  std::unique_ptr<FakeSearcher> searcher_;
};

// The default minimum is 1 only for a non-empty list of nothing but Should clauses; one Must or
// MustNot clause, or an empty list, makes it 0.
TEST_F(BooleanQueryTest, MinimumShouldMatchDefaultsDebugFormAndClone) {
  EXPECT_EQ(BooleanQuery({}).minimum_number_should_match(), 0u);
  EXPECT_EQ(BooleanQuery(clauses(should(term("a")), should(term("b")))).minimum_number_should_match(), 1u);
  EXPECT_EQ(BooleanQuery(clauses(should(term("a")), must(term("b")))).minimum_number_should_match(), 0u);
  EXPECT_EQ(BooleanQuery(clauses(must_not(term("a")))).minimum_number_should_match(), 0u);

  const BooleanQuery query(clauses(should(fuzzy("apple")), must_not(all())));
  const std::string debug =
      "BooleanQuery { subqueries: [(Should, FuzzyTermQuery { term: " +
      schema::format_term_debug(Term::from_field_text(kTitle, "apple")) +
      ", distance: 1, transposition_cost_one: true, prefix: false }), (MustNot, AllQuery)], "
      "minimum_number_should_match: 0 }";
  EXPECT_EQ(query.debug(), debug);
  // The clone is compared through its debug text, which covers the clause order, each nested query
  // and the minimum.
  EXPECT_EQ(query.clone()->debug(), debug);

  std::vector<std::string> visited;
  BooleanQuery(clauses(must(term("a")), should(fuzzy("b")), must_not(term("c"))))
      .visit_terms([&](const Term& t, bool) { visited.emplace_back(*t.as_str()); });
  // The fuzzy clause reports no term, so "b" is missing while the MustNot term "c" is still
  // visited.
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "c"}));
}

TEST_F(BooleanQueryTest, NoClausesMatchesNothing) {
  auto compiled = scored(BooleanQuery({}));
  EXPECT_EQ(expect_ok(compiled->make_scorer(*segment_, 1.0f))->kind(), ScorerKind::kEmpty);
  EXPECT_EQ(expect_ok(compiled->count(*segment_)), 0u);
  EXPECT_TRUE(pruned(*compiled).empty());
}

// Exclusion only takes away from what other clauses match, so MustNot clauses by themselves have
// nothing to start from. An excluded all query likewise removes every document, with or without
// scoring.
TEST_F(BooleanQueryTest, MustNotAloneOrOfEverythingMatchesNothing) {
  EXPECT_TRUE(matches(BooleanQuery(clauses(must_not(term("apple"))))).empty());
  EXPECT_TRUE(matches(BooleanQuery(clauses(must_not(term("apple")), must_not(term("cherry"))))).empty());
  const BooleanQuery not_all(clauses(should(term("apple")), must_not(all())));
  EXPECT_TRUE(matches(not_all).empty());
  EXPECT_EQ(expect_ok(unscored(not_all)->count(*segment_)), 0u);
  // Excluding one term (held by value) and several streams.
  EXPECT_EQ(matches(BooleanQuery(clauses(should(term("apple")), must_not(term("banana"))))),
            (std::vector<DocId>{1, 8}));
  // Apple without banana leaves 1 and 8; the fuzzy exclusion also matches the exact word and
  // removes those two.
  EXPECT_EQ(matches(BooleanQuery(clauses(should(term("apple")), must_not(term("banana")),
                                          must_not(fuzzy("apple"))))),
            (std::vector<DocId>{}));
}

// A required term with no postings empties the whole query even though the Should clause has
// matches. The assembly gives the empty scorer itself rather than an intersection that finds
// nothing.
TEST_F(BooleanQueryTest, AbsentMustTermMatchesNothing) {
  const BooleanQuery query(clauses(must(term("zzz")), should(term("apple"))));
  EXPECT_TRUE(matches(query).empty());
  // The compiled query is a temporary that ends with this statement, so the assembled scorer is
  // inspected after it is gone.
  auto assembled = expect_ok(as_boolean(*scored(query)).build_boolean_scorer(*segment_, 1.0f, true));
  EXPECT_EQ(std::get<BoxedScorer>(assembled)->kind(), ScorerKind::kEmpty);
}

TEST_F(BooleanQueryTest, TwoShouldTermsPruneWithBlockWandAndScoreWithAUnion) {
  const BooleanQuery query(clauses(should(term("apple")), should(term("cherry"))));
  auto compiled = scored(query);
  auto assembled = expect_ok(as_boolean(*compiled).build_boolean_scorer(*segment_, 1.0f, true));
  // ASSERT rather than EXPECT, because std::get below would throw if the variant held the boxed
  // scorer.
  ASSERT_TRUE(std::holds_alternative<std::vector<TermScorer>>(assembled));
  EXPECT_EQ(std::get<std::vector<TermScorer>>(assembled).size(), 2u);
  auto scorer = expect_ok(compiled->make_scorer(*segment_, 1.0f));
  // make_scorer must return a single stream, so the same list is boxed here into a union that
  // holds the term scorers by value.
  EXPECT_NE((dynamic_cast<BufferedUnion<TermScorer, true>*>(scorer.get())), nullptr);

  const Hits hits = scored_hits(*compiled, *segment_);
  EXPECT_EQ(docs_of_hits(hits), (std::vector<DocId>{0, 1, 2, 3, 4, 8, 9}));
  // Index 4 is document 4, the one hit containing both words, so its score is the sum of two term
  // scores.
  EXPECT_FLOAT_EQ(hits[4].second, term_score("apple", 4) + term_score("cherry", 4));
  // Exact equality, scores included: the pruned walk and the union must report the same pairs in
  // the same order when nothing is pruned.
  EXPECT_EQ(pruned(*compiled), hits);
  EXPECT_EQ(expect_ok(compiled->count(*segment_)), 7u);
  EXPECT_EQ(unscored_calls(*compiled, *segment_), (std::vector<std::size_t>{7}));
  // Without scoring the term scorers read no frequencies: a boxed union.
  auto plain = expect_ok(as_boolean(*unscored(query)).build_boolean_scorer(*segment_, 1.0f, false));
  EXPECT_TRUE(std::holds_alternative<BoxedScorer>(plain));
}

// "durain" is one transposition away from "durian", so document 5 matches. One clause that is not
// a term scorer is enough to box the whole union, and pruning must still report the same hits as
// the scored walk.
TEST_F(BooleanQueryTest, FuzzyNextToTermTakesTheDefaultLoop) {
  const BooleanQuery query(clauses(should(fuzzy("durain")), should(term("elder"))));
  auto compiled = scored(query);
  auto assembled = expect_ok(as_boolean(*compiled).build_boolean_scorer(*segment_, 1.0f, true));
  ASSERT_TRUE(std::holds_alternative<BoxedScorer>(assembled));
  EXPECT_NE((dynamic_cast<BufferedUnion<BoxedScorer, true>*>(std::get<BoxedScorer>(assembled).get())), nullptr);
  const Hits hits = pruned(*compiled);
  EXPECT_EQ(docs_of_hits(hits), (std::vector<DocId>{5, 7}));
  EXPECT_EQ(hits[0].second, 1.0f);  // the fuzzy match scores its boost
  EXPECT_EQ(hits, scored_hits(*compiled, *segment_));
}

// The scorer depends on how the minimum compares with the number of Should clauses. With three
// clauses, 2 gives a disjunction that counts matches, 3 makes all of them required and so gives an
// intersection, and a minimum above the clause count can match nothing.
TEST_F(BooleanQueryTest, MinimumShouldMatchOfThreeShouldClauses) {
  auto three = [&](std::size_t minimum) {
    return BooleanQuery(clauses(should(term("apple")), should(term("banana")),
                                 should(term("cherry"))),
                        minimum);
  };
  auto two_of_three = scored(three(2));
  auto scorer = expect_ok(two_of_three->make_scorer(*segment_, 1.0f));
  EXPECT_NE((dynamic_cast<MinMatchDisjunction<true>*>(scorer.get())), nullptr);
  EXPECT_EQ(matches(three(2)), (std::vector<DocId>{0, 2, 4}));

  auto all_three = scored(three(3));
  scorer = expect_ok(all_three->make_scorer(*segment_, 1.0f));
  EXPECT_NE((dynamic_cast<DocIntersection<TermScorer>*>(scorer.get())), nullptr);
  const Hits hits = scored_hits(*all_three, *segment_);
  ASSERT_EQ(docs_of_hits(hits), (std::vector<DocId>{4}));
  EXPECT_FLOAT_EQ(hits[0].second, term_score("apple", 4) + term_score("banana", 4) + term_score("cherry", 4));

  EXPECT_TRUE(matches(BooleanQuery(clauses(should(term("apple")), should(term("banana"))), 3)).empty());
}

// An all query under Should is satisfied by every document, so it uses up one of the required
// matches. With a minimum of 2, one of durian or elder is still needed, which leaves documents 5
// and 7.
TEST_F(BooleanQueryTest, ShouldAllQueryLowersTheMinimumAndAddsOne) {
  // One all query among three should clauses with minimum 2 behaves as minimum 1 over the others.
  EXPECT_EQ(matches(BooleanQuery(clauses(should(all()), should(term("durian")),
                                          should(term("elder"))),
                                 2)),
            (std::vector<DocId>{5, 7}));

  const BooleanQuery query(clauses(should(all()), should(term("durian"))));
  const Hits hits = scored_hits(*scored(query), *segment_);
  ASSERT_EQ(hits.size(), 10u);
  for (const auto& [doc, score] : hits) {
    // The all clause adds a constant 1 to each document, and document 5 gets its durian score on
    // top.
    EXPECT_FLOAT_EQ(score, 1.0f + (doc == 5 ? term_score("durian", 5) : 0.0f)) << doc;
  }
  EXPECT_EQ(expect_ok(unscored(query)->count(*segment_)), 10u);
}

// With a Must clause the default minimum is 0, so the Should clause cannot change which documents
// match. Document 2 holds both words and scores their sum; document 0 lacks cherry and keeps the
// banana score alone.
TEST_F(BooleanQueryTest, MustWithShouldAddsScoresOnlyWhenScoring) {
  const BooleanQuery query(clauses(must(term("banana")), should(term("cherry"))));
  const Hits hits = scored_hits(*scored(query), *segment_);
  EXPECT_EQ(docs_of_hits(hits), (std::vector<DocId>{0, 2, 4, 6}));
  EXPECT_FLOAT_EQ(hits[1].second, term_score("banana", 2) + term_score("cherry", 2));
  EXPECT_FLOAT_EQ(hits[0].second, term_score("banana", 0));
  EXPECT_EQ(docs_of_hits(scored_hits(*unscored(query), *segment_)), (std::vector<DocId>{0, 2, 4, 6}));

  // A minimum of 2 with one should clause among others matches nothing; alone, the clause
  // takes the one-clause shortcut.
  EXPECT_TRUE(matches(BooleanQuery(clauses(must(term("banana")), should(term("cherry"))), 2)).empty());
  // The shortcut returns the clause's own scorer without looking at the minimum, so cherry's four
  // documents match despite the 2.
  auto alone = scored(BooleanQuery(clauses(should(term("cherry"))), 2));
  EXPECT_EQ(docs_of(*expect_ok(alone->make_scorer(*segment_, 1.0f))), (std::vector<DocId>{2, 3, 4, 9}));
  EXPECT_EQ(expect_ok(alone->count(*segment_)), 4u);
}

TEST_F(BooleanQueryTest, ExplainSumsTheMatchingClauses) {
  const BooleanQuery query(clauses(should(term("apple")), should(term("banana")),
                                    must_not(term("durian"))));
  auto compiled = scored(query);
  auto missing = compiled->explain(*segment_, 7);
  // Explaining a document that does not match is an error, not an explanation with value zero.
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()), error_text(document_does_not_match(7)));
  EXPECT_NE(error_text(missing.error()).find("Document #(7) does not match"), std::string::npos);

  const scoring::Explanation explained = expect_ok(compiled->explain(*segment_, 1));
  EXPECT_EQ(explained.description, "BooleanClause. sum of ...");
  EXPECT_FLOAT_EQ(explained.value, term_score("apple", 1));
  ASSERT_TRUE(explained.details);
  EXPECT_EQ(explained.details->size(), 1u);  // banana does not match document 1

  const scoring::Explanation plain = expect_ok(unscored(query)->explain(*segment_, 0));
  // Without scoring, explain gives a fixed value of 1 and no breakdown by clause.
  EXPECT_EQ(plain, scoring::Explanation("BooleanQuery with no scoring", 1.0f));
}

// Random boolean queries of term clauses against a model that evaluates every document: the
// matches, their summed scores, the counts and the unscored walk agree.
TEST(BooleanQueryModelTest, RandomQueriesMatchTheModel) {
  const char* const words[] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu"};
  std::mt19937 rng(114);
  for (int round = 0; round < 3; ++round) {
    TestIndex index(make_boolean_schema());
    const std::uint32_t max_doc = 300 + static_cast<std::uint32_t>(rng() % 3000);
    std::vector<std::set<std::string>> doc_words(max_doc);
    std::vector<CompactDocument> docs;
    for (auto& present : doc_words) {
      std::string text;
      const int len = 1 + static_cast<int>(rng() % 5);
      for (int k = 0; k < len; ++k) {
        // "gnu" never occurs: a term absent from the segment.
        const char* w = words[std::min<std::uint32_t>(rng() % 7, rng() % 6)];
        // The set records presence only; repeats in the text still count as frequency and reach
        // the model through the term scores below.
        present.insert(w);
        text += std::string(w) + " ";
      }
      docs.push_back(doc({{kTitle.id, {text}}}));
    }
    auto segment = index.segment(std::move(docs));
    FakeSearcher searcher(index.schema(), {segment});
    std::map<std::string, std::vector<float>> term_scores;
    for (const char* w : words) {
      auto compiled = expect_ok(TermQuery(Term::from_field_text(kTitle, w), IndexRecordOption::kWithFreqs)
                                    .compile(ScoringContext::enabled(searcher)));
      // Indexed by document id, with 0 where the word is absent; "gnu" keeps its zeros throughout.
      auto& scores = term_scores[w];
      scores.assign(max_doc, 0.0f);
      for (const auto& [d, score] : scored_hits(*compiled, *segment)) scores[d] = score;
    }

    for (int q = 0; q < 40; ++q) {
      std::vector<std::size_t> picked{0, 1, 2, 3, 4, 5, 6};
      std::shuffle(picked.begin(), picked.end(), rng);
      // Two to five distinct words. At least two clauses keeps these queries off the one-clause
      // shortcut, which ignores the minimum and would disagree with the model.
      picked.resize(2 + rng() % 4);
      std::vector<BooleanClause> list;
      std::vector<std::pair<Occur, std::string>> model;
      for (std::size_t w : picked) {
        // The draw relies on the Occur values being exactly 0, 1 and 2.
        const Occur occur = static_cast<Occur>(rng() % 3);
        model.emplace_back(occur, words[w]);
        list.push_back({occur, term(words[w])});
      }
      const std::size_t minimum = rng() % 3;
      const BooleanQuery query(std::move(list), minimum);

      Hits expected;
      bool any_must = false, any_should = false;
      for (const auto& [occur, w] : model) {
        any_must = any_must || occur == Occur::kMust;
        any_should = any_should || occur == Occur::kShould;
      }
      for (DocId d = 0; d < max_doc; ++d) {
        std::size_t should = 0;
        bool ok = true;
        float score = 0.0f;
        for (const auto& [occur, w] : model) {
          const bool has = doc_words[d].count(w) != 0;
          if (occur == Occur::kMust) ok = ok && has;
          if (occur == Occur::kMustNot) ok = ok && !has;
          if (occur == Occur::kShould && has) ++should;
          if (occur != Occur::kMustNot && has) score += term_scores[w][d];
        }
        // With no Must clause something must still select documents, so one Should match is needed
        // even at minimum 0. For "Should ant, MustNot bee" at minimum 0, a document with neither
        // word is rejected, and a query of MustNot clauses alone matches nothing. A Must clause
        // lifts this rule, and the next line applies the minimum in every case.
        if (!any_must && (!any_should || minimum == 0)) ok = ok && should >= 1;
        if (ok && should >= minimum) expected.emplace_back(d, score);
      }

      auto compiled = expect_ok(query.compile(ScoringContext::enabled(searcher)));
      const Hits hits = scored_hits(*compiled, *segment);
      ASSERT_EQ(docs_of_hits(hits), docs_of_hits(expected)) << query.debug();
      for (std::size_t i = 0; i < hits.size(); ++i) {
        // The tolerance is relative because float sums depend on the order of addition, and the
        // scorers need not add in clause order.
        ASSERT_NEAR(hits[i].second, expected[i].second, 1e-5f * expected[i].second) << query.debug();
      }
      Hits pruned;
      ASSERT_TRUE(compiled->for_each_pruning(kLowest, *segment, [&](DocId d, float score) {
        pruned.emplace_back(d, score);
        return kLowest;
      }));
      // Only the documents are compared here; their scores were checked on the full walk above.
      ASSERT_EQ(docs_of_hits(pruned), docs_of_hits(expected)) << query.debug();

      auto plain = expect_ok(query.compile(ScoringContext::disabled(*index.schema())));
      EXPECT_EQ(expect_ok(plain->count(*segment)), expected.size()) << query.debug();
      // Ids arrive in batches, so they are joined before comparison; the order across batches must
      // also be ascending.
      std::vector<DocId> walked;
      ASSERT_TRUE(plain->for_each_unscored(*segment, [&](std::span<const DocId> ids) {
        walked.insert(walked.end(), ids.begin(), ids.end());
      }));
      EXPECT_EQ(walked, docs_of_hits(expected)) << query.debug();
    }
  }
}

// Must clauses of terms alone, pruned under a rising threshold (a top-5 collection's), make
// exactly the calls of their plain walk: the same documents with bit-identical scores, in order.
TEST(BooleanQueryModelTest, MustTermsPruneAsTheirPlainWalkUnderARisingThreshold) {
  // Frequencies from most documents down to a few, so intersections lead with either side and
  // cross full blocks and tails; "gnu" never occurs.
  const char* const words[] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu"};
  // Chance in percent that a document holds the word at the same position in the list above. Over
  // 4000 documents that is about 2800 for "ant" and 40 for "fox".
  const int percent[] = {70, 45, 20, 8, 3, 1, 0};
  std::mt19937 rng(2027);
  TestIndex index(make_boolean_schema());
  std::vector<CompactDocument> docs;
  for (int d = 0; d < 4000; ++d) {
    std::string text;
    for (int w = 0; w < 7; ++w) {
      // A present word occurs one to three times, so frequencies, and with them the scores, vary
      // between documents.
      const int repeats = static_cast<int>(rng() % 100) < percent[w] ? 1 + static_cast<int>(rng() % 3) : 0;
      for (int r = 0; r < repeats; ++r) text += std::string(words[w]) + " ";
    }
    // Zero to three filler words vary the document length independently of the queried words.
    for (int pad = static_cast<int>(rng() % 4); pad > 0; --pad) text += "pad ";
    docs.push_back(doc({{kTitle.id, {text}}}));
  }
  auto segment = index.segment(std::move(docs));
  FakeSearcher searcher(index.schema(), {segment});
  const std::vector<std::vector<const char*>> queries = {
      {"ant", "bee"}, {"bee", "ant"}, {"eel", "ant"}, {"ant", "fox"}, {"cat", "dog", "ant"},
      {"ant", "bee", "cat"}, {"eel", "cat", "bee"}, {"ant", "gnu"}, {"gnu", "ant", "bee"}};
  for (const auto& words_of_query : queries) {
    std::vector<BooleanClause> list;
    for (const char* w : words_of_query) list.push_back(must(term(w)));
    const BooleanQuery query(std::move(list));
    auto compiled = expect_ok(query.compile(ScoringContext::enabled(searcher)));
    std::vector<float> best;  // a min-heap of the five best scores
    // Adds a score and returns the next threshold: kLowest until five are held, then the smallest
    // of the best five. Scores 3, 1, 4, 2, 5 return kLowest four times and then 1; a following 6
    // pushes out the 1 and returns 2.
    auto collect = [&](float score) {
      best.push_back(score);
      std::push_heap(best.begin(), best.end(), std::greater<>());
      if (best.size() > 5) {
        std::pop_heap(best.begin(), best.end(), std::greater<>());
        best.pop_back();
      }
      return best.size() == 5 ? best.front() : kLowest;
    };
    Hits expected;
    float threshold = kLowest;
    for (const auto& [d, score] : scored_hits(*compiled, *segment)) {
      // Strictly greater, so a score equal to the current fifth best is not a call. The threshold
      // moves only on accepted hits, just as the pruned walk learns it from its callback.
      if (score > threshold) {
        expected.emplace_back(d, score);
        threshold = collect(score);
      }
    }
    // Both runs share this heap through collect, so scores left from the first would start the
    // second with a raised bar.
    best.clear();
    Hits calls;
    ASSERT_TRUE(compiled->for_each_pruning(kLowest, *segment, [&](DocId d, float score) {
      calls.emplace_back(d, score);
      return collect(score);
    }));
    // Sizes are compared first and stop the test on a difference, which keeps the indexing below
    // in range.
    ASSERT_EQ(calls.size(), expected.size()) << query.debug();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      ASSERT_EQ(calls[i].first, expected[i].first) << query.debug() << " call " << i;
      // Comparing bits leaves no rounding slack: pruning must add the term scores in the same
      // order as the plain walk, or the last bit could differ.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(calls[i].second), std::bit_cast<std::uint32_t>(expected[i].second))
          << query.debug() << " call " << i;
    }
    // Guards against a comparison of two empty lists. In the queries above "gnu" stands only first
    // or last, so checking both ends finds it. The others need at least five matches, since
    // nothing is pruned until five scores are held.
    if (std::string(words_of_query.back()) != "gnu" && std::string(words_of_query.front()) != "gnu") {
      EXPECT_GE(calls.size(), 5u) << query.debug();
    }
  }
}

}  // namespace
}  // namespace obrinda::query
