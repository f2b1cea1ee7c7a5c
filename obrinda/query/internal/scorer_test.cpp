/*
 * Checks the basic streams in three ways: fixed moves with known answers, random moves against a
 * sorted vector, and the traversal helpers that drive a stream through a callback. Small builders
 * make the alive sets and bitset streams from lists of ids. Since streams only move forward and
 * counting or filling consumes them, most cases start from a fresh stream, and where one is reused
 * the expected values depend on the moves before.
 */
#include "obrinda/query/internal/scorer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

#include "obrinda/query/internal/bitset_stream.hpp"
#include "obrinda/query/internal/stream_model_check.hpp"
#include "obrinda/query/internal/traversal.hpp"

namespace obrinda::query {
namespace {

// Goes through the serialized form, because the read-only set is opened from bytes and not from
// the mutable set.
common::ReadOnlyBitSet alive_set(std::uint32_t max_value, const std::vector<DocId>& alive) {
  auto bits = common::BitSet::with_max_value(max_value);
  for (DocId d : alive) EXPECT_TRUE(bits.insert(d));
  common::VecWriter out;
  EXPECT_TRUE(bits.serialize(out));
  auto set = common::ReadOnlyBitSet::open(common::OwnedBytes(out.take()));
  EXPECT_TRUE(set);
  return std::move(*set);
}

std::unique_ptr<DocStream> bitset_stream(std::uint32_t max_value, const std::vector<DocId>& docs) {
  auto bits = common::BitSet::with_max_value(max_value);
  for (DocId d : docs) EXPECT_TRUE(bits.insert(d));
  return std::make_unique<BitSetDocStream>(std::move(bits));
}

// The array starts uninitialized, so only the first n entries, those the stream reports as
// written, may be read.
std::vector<DocId> fill(DocStream& stream) {
  std::array<DocId, kDocBufferLen> buffer;
  std::size_t n = stream.fill_doc_buffer(buffer);
  return {buffer.begin(), buffer.begin() + n};
}

// Half-open range: iota(128, 130) is {128, 129}.
std::vector<DocId> iota(DocId from, DocId to) {
  std::vector<DocId> v;
  for (DocId d = from; d < to; ++d) v.push_back(d);
  return v;
}

TEST(DocStreamTest, EmptyStream) {
  EmptyDocStream empty;
  EXPECT_EQ(empty.current_doc(), kEndDoc);
  EXPECT_TRUE(fill(empty).empty());
  EXPECT_EQ(empty.skip_to_doc_checked(5), SkipOutcome::beyond(kEndDoc));
  EXPECT_EQ(empty.count_all(), 0u);
}

TEST(DocStreamTest, AllDocsStream) {
  AllDocsStream all(130);
  EXPECT_EQ(fill(all), iota(0, 64));
  EXPECT_EQ(fill(all), iota(64, 128));
  // The short fill of 2 also ends the stream, so the fill after it returns nothing.
  EXPECT_EQ(fill(all), iota(128, 130));
  EXPECT_EQ(all.current_doc(), kEndDoc);
  EXPECT_TRUE(fill(all).empty());

  AllDocsStream ten(10);
  EXPECT_EQ(ten.skip_to_doc(5), 5u);
  EXPECT_EQ(ten.skip_to_doc_checked(3), SkipOutcome::beyond(5));  // already past: no move
  EXPECT_EQ(ten.current_doc(), 5u);
  // A checked skip to END_DOC answers without moving, which is why the stream is still on 5 and
  // can find 7 afterwards.
  EXPECT_EQ(ten.skip_to_doc_checked(kEndDoc), SkipOutcome::beyond(kEndDoc));
  EXPECT_EQ(ten.current_doc(), 5u);
  EXPECT_EQ(ten.skip_to_doc_checked(7), SkipOutcome::make_found());
  // The last id is 9, so a target equal to max_doc already lies past the end.
  EXPECT_EQ(ten.skip_to_doc(10), kEndDoc);
  EXPECT_EQ(ten.next_doc(), kEndDoc);

  AllDocsStream eight(8);
  EXPECT_EQ(eight.count_alive(alive_set(8, {0, 2, 5, 7})), 4u);  // alive byte 0b1010_0101
  EXPECT_EQ(eight.current_doc(), kEndDoc);
  AllDocsStream from_three(8);
  from_three.skip_to_doc(3);
  // Counting starts at the current document and includes it: 3, 4, 5, 6 and 7.
  EXPECT_EQ(from_three.count_all(), 5u);
  EXPECT_EQ(AllDocsStream(0).current_doc(), kEndDoc);
}

TEST(DocStreamTest, BitSetStream) {
  auto s = bitset_stream(201, {3, 64, 200});
  EXPECT_EQ(s->current_doc(), 3u);
  EXPECT_EQ(s->next_doc(), 64u);
  EXPECT_EQ(s->next_doc(), 200u);
  EXPECT_EQ(s->next_doc(), kEndDoc);
  auto t = bitset_stream(201, {3, 64, 200});
  // 65 falls between two members, so the stream lands on the next one, 200.
  EXPECT_EQ(t->skip_to_doc(65), 200u);
  EXPECT_EQ(t->skip_to_doc(201), kEndDoc);
  EXPECT_EQ(bitset_stream(100, {})->current_doc(), kEndDoc);
  EXPECT_EQ(bitset_stream(0, {})->current_doc(), kEndDoc);
  auto u = bitset_stream(201, {3, 64, 200});
  EXPECT_EQ(u->skip_to_doc_checked(kEndDoc), SkipOutcome::beyond(kEndDoc));
  EXPECT_EQ(u->current_doc(), 3u);
  EXPECT_EQ(u->estimate_size(), 3u);
  ConstScoreStream wrapped(bitset_stream(201, {3, 64, 200}), 2.5f);
  EXPECT_EQ(wrapped.score(), 2.5f);
  EXPECT_EQ(wrapped.skip_to_doc(4), 64u);
  // The skip to 4 landed on 64, which leaves 64 and 200 to count.
  EXPECT_EQ(wrapped.count_all(), 2u);
}

// Every stream against a sorted-vector model under random moves.
TEST(DocStreamTest, RandomMovesMatchAModel) {
  // The fixed seed makes the same rounds come back on every run.
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t max_doc = 1 + rng() % 700;
    std::set<DocId> chosen;
    // Rounds 0, 3, 6 and so on test the all-documents stream, the others a bitset stream.
    const bool all = round % 3 == 0;
    if (all) {
      for (DocId d = 0; d < max_doc; ++d) chosen.insert(d);
    } else {
      // n is only an upper limit, since repeated draws collapse in the set; n = 0 tests the empty
      // stream.
      const std::uint32_t n = rng() % (max_doc + 1);
      for (std::uint32_t i = 0; i < n; ++i) chosen.insert(rng() % max_doc);
    }
    // A std::set iterates in ascending order without duplicates, which is the form the model
    // needs.
    std::vector<DocId> model(chosen.begin(), chosen.end());
    std::unique_ptr<DocStream> stream;
    if (all) {
      stream = std::make_unique<AllDocsStream>(max_doc);
    } else {
      stream = bitset_stream(max_doc, model);
    }
    testing::check_against_model(*stream, model, rng);
  }
}

TEST(TraversalTest, UnscoredPruningAndCount) {
  std::vector<std::size_t> calls;
  AllDocsStream sixty_four(64);
  for_each_unscored(sixty_four, [&](std::span<const DocId> ids) { calls.push_back(ids.size()); });
  // A full buffer does not tell whether the stream has ended, so one more call follows, here with
  // 0 ids; a short buffer, such as the 36 below, is the last.
  EXPECT_EQ(calls, (std::vector<std::size_t>{64, 0}));
  calls.clear();
  AllDocsStream hundred(100);
  for_each_unscored(hundred, [&](std::span<const DocId> ids) { calls.push_back(ids.size()); });
  EXPECT_EQ(calls, (std::vector<std::size_t>{64, 36}));

  int seen = 0;
  AllDocsStream ten(10);
  for_each_pruning(1.0f, ten, [&](DocId, float) { ++seen; return 0.0f; });
  EXPECT_EQ(seen, 0);  // scores equal to the threshold are not passed on
  std::vector<DocId> docs;
  AllDocsStream again(10);
  // Every score is 1.0. Documents 0 and 1 keep the threshold at 0.5; document 2 raises it to 1.0,
  // which no later document exceeds.
  for_each_pruning(0.5f, again, [&](DocId doc, float) {
    docs.push_back(doc);
    return doc < 2 ? 0.5f : 1.0f;
  });
  EXPECT_EQ(docs, (std::vector<DocId>{0, 1, 2}));

  std::vector<std::pair<DocId, float>> scored;
  ConstScoreStream constant(std::make_unique<AllDocsStream>(3), 2.0f);
  for_each_scored(constant, [&](DocId d, float s) { scored.emplace_back(d, s); });
  EXPECT_EQ(scored, (std::vector<std::pair<DocId, float>>{{0, 2.0f}, {1, 2.0f}, {2, 2.0f}}));

  // A constant score stream is left once the threshold reaches its score: after doc 2 the
  // stream is not advanced again (it stays on doc 2).
  std::vector<DocId> taken;
  ConstScoreStream capped(std::make_unique<AllDocsStream>(1000), 2.0f);
  for_each_pruning(0.0f, capped, [&](DocId d, float) {
    taken.push_back(d);
    return d < 2 ? 0.0f : 2.0f;
  });
  EXPECT_EQ(taken, (std::vector<DocId>{0, 1, 2}));
  EXPECT_EQ(capped.current_doc(), 2u);
  // The threshold equals the constant score from the start, so the callback must not run and the
  // stream must stay on its first document.
  ConstScoreStream below(std::make_unique<AllDocsStream>(5), 2.0f);
  for_each_pruning(2.0f, below, [&](DocId, float) { ADD_FAILURE(); return 2.0f; });
  EXPECT_EQ(below.current_doc(), 0u);

  AllDocsStream counted(10);
  // Seven of the ten ids are alive; without an alive set the count below covers all ten.
  auto alive = alive_set(10, {0, 1, 4, 5, 6, 8, 9});
  EXPECT_EQ(count_matches(counted, &alive), 7u);
  AllDocsStream all(10);
  EXPECT_EQ(count_matches(all, nullptr), 10u);
}

// scorer_cast compares kind() with the target type's kKind, so asking for another stream type
// gives null.
TEST(ScorerKindTest, CastsByKind) {
  std::unique_ptr<ScoredDocStream> all = std::make_unique<AllDocsStream>(3);
  EXPECT_NE(scorer_cast<AllDocsStream>(all.get()), nullptr);
  EXPECT_EQ(scorer_cast<EmptyDocStream>(all.get()), nullptr);
}

}  // namespace
}  // namespace obrinda::query
