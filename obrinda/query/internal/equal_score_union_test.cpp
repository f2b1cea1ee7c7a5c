/*
 * Checks the equal-score union against references that reach the same answer by another route.
 * Streams made from plain document lists go through both BufferedUnion with the general pruning
 * loop and run_equal_score_union, each feeding a recording top-K buffer, and the recorded calls
 * must agree. Counters in the innermost streams show how much work the walk did. A last test
 * compiles random queries over a real index and compares the collector's top K with a full scan
 * that is filtered, sorted and cut by hand.
 */
#include "obrinda/query/internal/equal_score_union.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "obrinda/collector/top_score.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/boolean_query.hpp"
#include "obrinda/query/fuzzy_term_query.hpp"
#include "obrinda/query/internal/bitset_stream.hpp"
#include "obrinda/query/internal/buffered_union.hpp"
#include "obrinda/query/internal/traversal.hpp"
#include "obrinda/query/query_test_support.hpp"
#include "obrinda/query/term_query.hpp"

namespace obrinda::query {
namespace {

using namespace testing;
using collector::ScoredHit;
using schema::IndexRecordOption;
using schema::Term;

constexpr schema::Field kUnionTitle{0};
// As the starting threshold this lets every positive sum pass, so nothing is pruned until the
// buffer's own answers raise it.
constexpr float kUnionLowest = std::numeric_limits<float>::lowest();

// A bit-set stream that counts how often it is stepped and sought.
class CountingStream final : public DocStream {
 public:
  // The counters are references into the caller's storage, so they can still be read after the
  // walk has consumed and destroyed the stream. That storage must outlive the stream and must not
  // be reallocated meanwhile.
  CountingStream(const std::vector<DocId>& docs, std::uint32_t max_doc, int& steps, int& seeks)
      : inner_(bits(docs, max_doc)), steps_(steps), seeks_(seeks) {}
  DocId next_doc() override {
    ++steps_;
    return inner_.next_doc();
  }
  DocId skip_to_doc(DocId target) override {
    ++seeks_;
    return inner_.skip_to_doc(target);
  }
  DocId current_doc() const override { return inner_.current_doc(); }
  std::uint32_t estimate_size() const override { return inner_.estimate_size(); }

 private:
  static common::BitSet bits(const std::vector<DocId>& docs, std::uint32_t max_doc) {
    common::BitSet set = common::BitSet::with_max_value(max_doc);
    // An insert that answers false is reported as a test failure.
    for (DocId d : docs) EXPECT_TRUE(set.insert(d));
    return set;
  }
  BitSetDocStream inner_;
  int& steps_;
  int& seeks_;
};

struct Call {
  DocId doc;
  float score;
  float answered;
  friend bool operator==(const Call&, const Call&) = default;
};

// A top-K buffer's answers, recorded call by call.
struct RecordingBuffer {
  explicit RecordingBuffer(std::size_t k) : buffer(k) {}
  // The walk passes document then score, while the buffer's push takes the score first. The
  // returned value becomes the walk's next threshold.
  float operator()(DocId doc, float score) {
    const float answered = buffer.push(score, doc);
    calls.push_back({doc, score, answered});
    return answered;
  }
  collector::TopScoreBuffer<DocId> buffer;
  std::vector<Call> calls;
};

std::vector<BoxedScorer> streams_of(const std::vector<std::vector<DocId>>& lists, std::uint32_t max_doc, float score,
                                    std::vector<int>& steps, std::vector<int>& seeks) {
  // Both vectors get their full size before any stream binds a reference to an element; growing
  // them inside the loop could leave earlier streams with dangling references. Each call also sets
  // the counts back to zero.
  steps.assign(lists.size(), 0);
  seeks.assign(lists.size(), 0);
  std::vector<BoxedScorer> out;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    out.push_back(std::make_unique<ConstScoreStream>(
        std::make_unique<CountingStream>(lists[i], max_doc, steps[i], seeks[i]), score));
  }
  return out;
}

// The walk equals the summing union's pruning loop call for call, under a top-K buffer whose
// threshold rises (ties at it included), for K below and above the matches; and once the
// threshold needs both streams, the large one is only sought at the small one's documents.
TEST(EqualScoreUnionTest, CallsWhatTheUnionsPruningLoopCallsAndSeeksOnlyTheCheapStreamsDocuments) {
  // A fixed seed gives the same lists on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const float score : {1.0f, 0.75f, 3.0f}) {
    // At most 13,999 documents exist in a round, so a K of 20,000 is never filled, while a K of 1
    // is full after the first match.
    for (const std::size_t k : {1u, 5u, 300u, 20'000u}) {
      for (const std::size_t n : {2u, 3u, 5u}) {
        const std::uint32_t max_doc = 9000 + static_cast<std::uint32_t>(rng() % 5000);
        std::vector<std::vector<DocId>> lists(n);
        for (std::size_t i = 0; i < n; ++i) {
          // Densities from 1 in 2 to 1 in 40: streams of very different costs.
          const std::uint32_t every = i == 0 ? 40 : 2 + static_cast<std::uint32_t>(rng() % 6);
          for (DocId d = 0; d < max_doc; ++d) {
            if (rng() % every == 0) lists[i].push_back(d);
          }
        }
        std::vector<int> steps, seeks;
        std::vector<BoxedScorer> plain_streams = streams_of(lists, max_doc, score, steps, seeks);
        BufferedUnion<BoxedScorer, true> plain(std::move(plain_streams), max_doc);
        RecordingBuffer want(k);
        for_each_pruning(kUnionLowest, plain, std::ref(want));

        std::vector<BoxedScorer> streams = streams_of(lists, max_doc, score, steps, seeks);
        // The check only reads the streams' scores and kinds, so they can still be moved into the
        // walk afterwards.
        ASSERT_EQ(shared_constant_score(streams), score);
        RecordingBuffer got(k);
        // std::function copies what it is given. Without std::ref the calls would be recorded in a
        // copy and `got.calls` would stay empty.
        run_equal_score_union(std::move(streams), score, kUnionLowest, std::ref(got));
        const std::string label = "score " + std::to_string(score) + " k " + std::to_string(k) + " n " + std::to_string(n);
        ASSERT_EQ(got.calls.size(), want.calls.size()) << label;
        for (std::size_t c = 0; c < got.calls.size(); ++c) {
          ASSERT_EQ(got.calls[c].doc, want.calls[c].doc) << label << " call " << c;
          // Bits are compared, not approximate values: the walk's table adds the score once per
          // stream just as the union does, for example 0.75, 1.5, 2.25 for three streams.
          ASSERT_EQ(std::memcmp(&got.calls[c].score, &want.calls[c].score, sizeof(float)), 0) << label << " call " << c;
        }
      }
    }
  }

  // Two streams, the threshold already at one stream's score: only documents on both can pass.
  const std::uint32_t max_doc = 20'000;
  std::vector<DocId> rare, common_docs;
  for (DocId d = 0; d < max_doc; ++d) {
    // The rare list is 7, 107, 207 and so on, 200 documents. Of these 7 and 107 are also in the
    // common list, but 207 is a multiple of 3 and is not.
    if (d % 100 == 7) rare.push_back(d);
    if (d % 3 != 0) common_docs.push_back(d);
  }
  std::vector<int> steps, seeks;
  // The common list goes in first although it is the larger. The walk's sort by cost moves the
  // streams, not their counters, so index 0 still means the common list below.
  std::vector<BoxedScorer> streams = streams_of({common_docs, rare}, max_doc, 1.0f, steps, seeks);
  std::vector<DocId> passed;
  // One stream's sum, 1.0, is not strictly above the threshold of 1.0, so two streams are needed
  // and 2 - 2 + 1 = 1 stream drives. Answering 1.0 each time keeps it that way to the end.
  run_equal_score_union(std::move(streams), 1.0f, 1.0f, [&](DocId d, float s) {
    EXPECT_EQ(s, 2.0f);
    passed.push_back(d);
    return 1.0f;
  });
  std::vector<DocId> both;
  for (DocId d : rare) {
    if (d % 3 != 0) both.push_back(d);
  }
  EXPECT_EQ(passed, both);
  EXPECT_EQ(steps[0], 0);  // the common stream is never stepped through
  // A seek is made only when the common stream stands before the candidate, so one per rare
  // document is the upper bound.
  EXPECT_LE(seeks[0], static_cast<int>(rare.size()));
  // The stream starts on its first document, so 199 steps reach the others and one more reaches
  // the end: 200 in all.
  EXPECT_EQ(steps[1], static_cast<int>(rare.size()));
}

TEST(EqualScoreUnionTest, SharedConstantScoreNeedsOnePositiveScoreOfConstantStreams) {
  std::vector<int> steps, seeks;
  auto make = [&](std::vector<float> scores) {
    std::vector<BoxedScorer> out;
    for (float s : scores) {
      // streams_of gives one score to its whole list, so each stream with its own score is built
      // by a separate call.
      std::vector<BoxedScorer> one = streams_of({{1, 2}}, 10, s, steps, seeks);
      out.push_back(std::move(one.front()));
    }
    return out;
  };
  auto same = make({2.0f, 2.0f, 2.0f});
  EXPECT_EQ(shared_constant_score(same), 2.0f);
  // Zero and negative scores fail the test for a positive score, infinity passes that and fails
  // the finite test, and the empty list must be refused before its front is read. These pairs hold
  // equal scores, so inequality cannot be the cause.
  for (auto scores : {std::vector<float>{1.0f, 2.0f}, {0.0f, 0.0f}, {-1.0f, -1.0f},
                      {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()}, {}}) {
    auto streams = make(scores);
    EXPECT_FALSE(shared_constant_score(streams));
  }
  auto mixed = make({1.0f});
  // The stream in front qualifies by itself, so the refusal has to come from looking at the later
  // ones too.
  mixed.push_back(std::make_unique<AllDocsStream>(10));
  EXPECT_FALSE(shared_constant_score(mixed));
}

schema::SharedSchema union_title_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::new_text_field_entry(
      "title", schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kWithFreqs, true, "default"}}));
  return builder.finish();
}

bool hit_ranks_before(const ScoredHit& a, const ScoredHit& b) { return ranks_before(a.first, a.second, b.first, b.second); }

// Random unions of fuzzy and term clauses over a real index of several segments (one with
// deleted documents): the top-K collected through the pruning walk equals the K best of the
// exhaustive union, per segment and merged, for K below and above the matches.
TEST(EqualScoreUnionTest, PrunedTopKEqualsTheExhaustiveUnionOverSegments) {
  // Some words differ by a single letter, such as cat from cut, cot and bat, or dog from dig, so
  // fuzzy clauses can overlap on the same documents.
  const char* const words[] = {"cat", "cut", "cot", "dog", "dig", "eel", "owl", "ant", "bat"};
  std::mt19937 rng(2026);
  TestIndex index(union_title_schema());
  std::vector<SegmentPtr> segments;
  for (const std::uint32_t size : {6000u, 9000u, 700u}) {
    std::vector<CompactDocument> docs;
    for (std::uint32_t d = 0; d < size; ++d) {
      std::string text;
      for (std::uint32_t w = 0, len = 1 + rng() % 3; w < len; ++w) text += std::string(words[rng() % 9]) + " ";
      docs.push_back(doc({{kUnionTitle.id, {text}}}));
    }
    std::vector<DocId> deleted;
    // True only while the second segment, of 9000 documents, is built: documents 0, 7, 14 up to
    // 8995 are deleted there.
    if (segments.size() == 1) {
      for (DocId d = 0; d < size; d += 7) deleted.push_back(d);
    }
    segments.push_back(index.segment(std::move(docs), deleted));
  }
  FakeSearcher searcher(index.schema(), segments);

  for (int round = 0; round < 24; ++round) {
    std::vector<BooleanClause> clauses;
    const std::size_t n = 2 + rng() % 3;
    const bool with_term = round % 4 == 3;  // scored clauses next to constant ones
    for (std::size_t i = 0; i < n; ++i) {
      const std::string w = words[rng() % 9];
      if (with_term && i == 0) {
        clauses.push_back({Occur::kShould, std::make_unique<TermQuery>(Term::from_field_text(kUnionTitle, w),
                                                                       IndexRecordOption::kWithFreqs)});
      } else {
        clauses.push_back({Occur::kShould,
                           std::make_unique<FuzzyTermQuery>(Term::from_field_text(kUnionTitle, w), rng() % 2, true)});
      }
    }
    const BooleanQuery query(std::move(clauses));
    auto compiled = expect_ok(query.compile(ScoringContext::enabled(searcher)));
    // A K of 2500 exceeds the 700-document segment but not the sizes of the others; 100,000
    // exceeds all 15,700 documents together.
    for (const std::size_t k : {1u, 10u, 2500u, 100'000u}) {
      const collector::TopScoreCollector collector = collector::check_top_k_limit(k);
      std::vector<collector::SegmentHits> parts;
      std::vector<ScoredHit> everything;
      for (std::uint32_t ord = 0; ord < segments.size(); ++ord) {
        auto got = expect_ok(collector.collect_segment(*compiled, ord, *segments[ord]));
        std::sort(got.begin(), got.end(), hit_ranks_before);
        std::vector<ScoredHit> want;
        const auto& alive = segments[ord]->alive_bitset();
        for (const auto& [d, s] : scored_hits(*compiled, *segments[ord])) {
          // The full scan is filtered here by the alive set; a segment without one keeps every
          // hit.
          if (!alive || alive->contains(d)) want.emplace_back(s, HitAddress{ord, d});
        }
        // All hits are added before `want` is cut to K, so the merged result is measured against
        // the complete list and not against lists already pruned per segment.
        everything.insert(everything.end(), want.begin(), want.end());
        std::sort(want.begin(), want.end(), hit_ranks_before);
        // Taking the minimum matters: resizing straight to K would pad a shorter list with default
        // hits.
        want.resize(std::min(want.size(), k));
        const std::string label = query.debug() + " k " + std::to_string(k) + " segment " + std::to_string(ord);
        ASSERT_EQ(got.size(), want.size()) << label;
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].second, want[i].second) << label << " at " << i;
          ASSERT_EQ(std::memcmp(&got[i].first, &want[i].first, sizeof(float)), 0) << label << " at " << i;
        }
        parts.push_back(std::move(got));
      }
      std::sort(everything.begin(), everything.end(), hit_ranks_before);
      everything.resize(std::min(everything.size(), k));
      const std::vector<ScoredHit> merged = collector.merge(parts);
      ASSERT_EQ(merged.size(), everything.size()) << query.debug() << " k " << k;
      for (std::size_t i = 0; i < merged.size(); ++i) {
        ASSERT_EQ(merged[i].second, everything[i].second) << query.debug() << " k " << k << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace obrinda::query
