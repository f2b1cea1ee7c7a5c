/*
 * Checks streams over small maps with known contents, in both directions and with bounds, automata
 * and a damaged node. The cases built on collect() compare the whole sequence, so a missing, extra
 * or misplaced entry shows. exact_words_dfa() supplies the automata for the filtering cases, and
 * all_ab_strings() a map with far too many keys to walk, so that a stream straying beyond its
 * bounds would not finish.
 */
#include "obrinda/fst/stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "obrinda/fst/test_util.hpp"

namespace obrinda::fst {
namespace {

using testing::collect;
using testing::Entries;

std::vector<std::string> keys_of(const Entries& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.first);
  return keys;
}

using Keys = std::vector<std::string>;

struct BoundCase {
  const char* name;
  StreamOptions options;
  Keys expected;
};

TEST(FstStreamTest, BoundsOverAAbB) {
  const FstMap map = testing::build_map({{"a", 0}, {"ab", 1}, {"b", 2}});
  // Makes fresh options per row, since ge(), lt() and the like modify the object they are called
  // on.
  auto backward = [] {
    StreamOptions o;
    o.backward = true;
    return o;
  };
  // There is no key aa, so ge_aa and backward_lt_aa start inside the node of a: forward goes on to
  // ab, backward finds no smaller transition and yields a itself.
  const BoundCase cases[] = {
      {"all", StreamOptions{}, {"a", "ab", "b"}},
      {"ge_a", StreamOptions{}.ge("a"), {"a", "ab", "b"}},
      {"gt_a", StreamOptions{}.gt("a"), {"ab", "b"}},
      {"lt_b", StreamOptions{}.lt("b"), {"a", "ab"}},
      {"le_ab", StreamOptions{}.le("ab"), {"a", "ab"}},
      {"ge_aa", StreamOptions{}.ge("aa"), {"ab", "b"}},
      {"gt_ab_le_b", StreamOptions{}.gt("ab").le("b"), {"b"}},
      {"ge_c", StreamOptions{}.ge("c"), {}},
      {"lt_a", StreamOptions{}.lt("a"), {}},
      {"ge_empty", StreamOptions{}.ge(""), {"a", "ab", "b"}},
      {"backward", backward(), {"b", "ab", "a"}},
      {"backward_lt_b", backward().lt("b"), {"ab", "a"}},
      {"backward_le_ab", backward().le("ab"), {"ab", "a"}},
      {"backward_lt_ab", backward().lt("ab"), {"a"}},
      {"backward_gt_a", backward().gt("a"), {"b", "ab"}},
      {"backward_ge_ab_le_ab", backward().ge("ab").le("ab"), {"ab"}},
      {"backward_lt_aa", backward().lt("aa"), {"a"}},
      {"backward_le_zz", backward().le("zz"), {"b", "ab", "a"}},
  };
  for (const BoundCase& c : cases) {
    EXPECT_EQ(keys_of(collect(map, c.options)), c.expected) << c.name;
  }
  EXPECT_EQ(collect(map), (Entries{{"a", 0}, {"ab", 1}, {"b", 2}}));
}

// The seek finds no second a below the first and settles on b, so the shorter key a is not
// yielded.
TEST(FstStreamTest, GeAaOnAAndAbYieldsAbOnly) {
  const FstMap map = testing::build_map({{"a", 0}, {"ab", 1}});
  EXPECT_EQ(collect(map, StreamOptions{}.ge("aa")), (Entries{{"ab", 1}}));
}

// The empty key has no transition leading to it, so each bound that touches it is tried in both
// directions.
TEST(FstStreamTest, EmptyKeyComesFirstForwardAndLastBackward) {
  const FstMap map = testing::build_map({{"", 5}, {"a", 6}, {"b", 7}});
  EXPECT_EQ(collect(map), (Entries{{"", 5}, {"a", 6}, {"b", 7}}));
  StreamOptions backward;
  backward.backward = true;
  EXPECT_EQ(collect(map, backward), (Entries{{"b", 7}, {"a", 6}, {"", 5}}));
  EXPECT_EQ(collect(map, StreamOptions{}.gt("")), (Entries{{"a", 6}, {"b", 7}}));
  EXPECT_EQ(collect(map, StreamOptions{}.lt("")), Entries{});
  EXPECT_EQ(collect(map, StreamOptions{}.le("")), (Entries{{"", 5}}));
  EXPECT_EQ(collect(map, StreamOptions{backward}.le("")), (Entries{{"", 5}}));
  // Nothing lies below the empty key, so seek() leaves the stack empty.
  EXPECT_EQ(collect(map, StreamOptions{backward}.lt("")), Entries{});
  EXPECT_EQ(collect(map, StreamOptions{backward}.gt("")), (Entries{{"b", 7}, {"a", 6}}));
}

// An empty map's root is not final and has no transitions; it passes because only nodes below the
// root go through enter().
TEST(FstStreamTest, EmptyMapsYieldNothingButTheEmptyKey) {
  EXPECT_EQ(collect(testing::build_map({})), Entries{});
  EXPECT_EQ(collect(testing::build_map({{"", 0}})), (Entries{{"", 0}}));
  StreamOptions backward;
  backward.backward = true;
  EXPECT_EQ(collect(testing::build_map({}), backward), Entries{});
  EXPECT_EQ(collect(testing::build_map({{"", 0}}), backward), (Entries{{"", 0}}));
}

TEST(FstStreamTest, EndsForGoodAfterTheUpperBound) {
  const FstMap map = testing::build_map({{"a", 0}, {"b", 1}, {"c", 2}});
  auto stream = FstStream::open(map, StreamOptions{}.lt("b"));
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(stream->next()->has_value());
  // The first of these calls walks to b and empties the stack; the others find it empty.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(stream->next()->has_value());
}

// A DFA over {a, b} accepting exactly the keys of `words` and their prefixes as live states.
// State 0 is dead.
LevenshteinDfaAutomaton exact_words_dfa(const std::vector<std::string>& words) {
  // Trie states: 1 is the start.
  std::vector<std::uint32_t> table(2 * 256, 0);
  std::vector<bool> accepting(2, false);
  for (const std::string& word : words) {
    std::uint32_t state = 1;
    for (const char ch : word) {
      std::uint32_t& next = table[state * 256 + static_cast<std::uint8_t>(ch)];
      if (next == 0) {
        // The table has one row per flag, so the number of flags is the number of the next new
        // state.
        next = static_cast<std::uint32_t>(accepting.size());
        accepting.push_back(false);
        // Growing the table may move it, so the reference is written before this and the target is
        // read afresh below.
        table.resize(table.size() + 256, 0);
      }
      state = table[state * 256 + static_cast<std::uint8_t>(ch)];
    }
    accepting[state] = true;
  }
  return *LevenshteinDfaAutomaton::create(1, std::move(table), std::move(accepting));
}

TEST(FstStreamTest, ADfaKeptByByteClassStepsAsItsWholeTable) {
  // A trie of words over a, b, c and 0xC3 0xA9 (e-acute); every other byte leads to the dead state.
  const std::vector<std::string> words{"ab", "ba", "abc", "c", "caf\xC3\xA9"};
  std::vector<std::uint32_t> table(2 * 256, 0);
  std::vector<bool> accepting(2, false);
  for (const std::string& word : words) {
    std::uint32_t state = 1;
    for (const char ch : word) {
      const std::size_t at = state * 256 + static_cast<std::uint8_t>(ch);
      if (table[at] == 0) {
        table[at] = static_cast<std::uint32_t>(accepting.size());
        accepting.push_back(false);
        table.resize(table.size() + 256, 0);
      }
      state = table[at];
    }
    accepting[state] = true;
  }
  // Kept for the comparison because the table itself is moved into the automaton.
  const std::vector<std::uint32_t> whole = table;
  auto dfa = LevenshteinDfaAutomaton::create(1, std::move(table), accepting);
  ASSERT_TRUE(dfa);
  // a, b, c, f, 0xC3, 0xA9 and every other byte.
  EXPECT_EQ(dfa->class_count(), 7u);
  // The words make 12 states, 0 and 1 included, so 12 * 256 steps are compared.
  for (std::size_t state = 0; state < accepting.size(); ++state) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      ASSERT_EQ(dfa->next_state(state, static_cast<std::uint8_t>(byte)), whole[state * 256 + byte])
          << "state " << state << " byte " << byte;
    }
  }
  // A table with every byte its own column keeps them all.
  std::vector<std::uint32_t> distinct(2 * 256);
  // State 1 tells bytes apart by bit 0 and state 0 by bit 1, so bytes with equal low two bits
  // share a column, which makes 4 classes.
  for (std::size_t byte = 0; byte < 256; ++byte) distinct[256 + byte] = byte % 2;
  for (std::size_t byte = 0; byte < 256; ++byte) distinct[byte] = (byte >> 1) % 2;
  auto two = LevenshteinDfaAutomaton::create(1, distinct, {false, true});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->class_count(), 4u);
  for (std::size_t byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(two->next_state(0, static_cast<std::uint8_t>(byte)), distinct[byte]);
    EXPECT_EQ(two->next_state(1, static_cast<std::uint8_t>(byte)), distinct[256 + byte]);
  }
}

// The keys a and b are live prefixes but not words, so they are passed through without being
// yielded; abc runs into the dead state, and x has no key in the map.
TEST(FstStreamTest, AutomatonFiltersAndPrunes) {
  const FstMap map = testing::build_map(
      {{"", 9}, {"a", 0}, {"ab", 1}, {"abc", 2}, {"b", 3}, {"ba", 4}, {"c", 5}});
  auto dfa = std::make_shared<LevenshteinDfaAutomaton>(exact_words_dfa({"ab", "ba", "c", "x"}));
  StreamOptions options;
  options.automaton = dfa;
  EXPECT_EQ(collect(map, options), (Entries{{"ab", 1}, {"ba", 4}, {"c", 5}}));
  options.backward = true;
  EXPECT_EQ(collect(map, options), (Entries{{"c", 5}, {"ba", 4}, {"ab", 1}}));
  StreamOptions bounded;
  bounded.automaton = dfa;
  // The bounds leave b and ba, and the automaton rejects b.
  bounded.ge("b").lt("c");
  EXPECT_EQ(collect(map, bounded), (Entries{{"ba", 4}}));
}

// The start state accepts only when the empty word is in the list, and without bounds that alone
// decides whether the empty key of this map is yielded.
TEST(FstStreamTest, AutomatonRejectingTheStartHidesTheEmptyKey) {
  const FstMap map = testing::build_map({{"", 9}, {"a", 0}});
  StreamOptions options;
  options.automaton = std::make_shared<LevenshteinDfaAutomaton>(exact_words_dfa({"a"}));
  EXPECT_EQ(collect(map, options), (Entries{{"a", 0}}));
  options.automaton = std::make_shared<LevenshteinDfaAutomaton>(exact_words_dfa({"", "a"}));
  EXPECT_EQ(collect(map, options), (Entries{{"", 9}, {"a", 0}}));
}

// In turn: no states at all, a row one entry short, a start state beyond the only row, and a
// target state that has no row. The last call has one full row and is accepted.
TEST(FstStreamTest, LevenshteinTablesOfTheWrongShapeAreRefused) {
  EXPECT_FALSE(LevenshteinDfaAutomaton::create(0, {}, {}).has_value());
  EXPECT_FALSE(LevenshteinDfaAutomaton::create(0, std::vector<std::uint32_t>(255), {false})
                   .has_value());
  EXPECT_FALSE(LevenshteinDfaAutomaton::create(1, std::vector<std::uint32_t>(256), {false})
                   .has_value());
  std::vector<std::uint32_t> escaping(256, 0);
  escaping['a'] = 2;
  EXPECT_FALSE(LevenshteinDfaAutomaton::create(0, escaping, {true}).has_value());
  EXPECT_TRUE(LevenshteinDfaAutomaton::create(0, std::vector<std::uint32_t>(256), {true})
                  .has_value());
}

// The path is up to 1001 bytes deep, and since one key is a prefix of the other, backward yields
// the longer first.
TEST(FstStreamTest, KeyBufferGrowsPastItsInitialRoom) {
  const std::string long_key(1000, 'k');
  const FstMap map = testing::build_map({{long_key, 1}, {long_key + "z", 2}});
  EXPECT_EQ(collect(map), (Entries{{long_key, 1}, {long_key + "z", 2}}));
  StreamOptions backward;
  backward.backward = true;
  EXPECT_EQ(collect(map, backward), (Entries{{long_key + "z", 2}, {long_key, 1}}));
}

}  // namespace
}  // namespace obrinda::fst

namespace obrinda::fst {
namespace {

// Hand-written FST: `depth` nodes, each with transitions a and b to the node below, so it
// holds all 2^depth keys of length `depth` over {a, b} in a few hundred bytes.
testing::Bytes all_ab_strings(int depth) {
  testing::Bytes nodes;
  // Built from the bottom up: the deepest node leads to the shared final leaf, and each later node
  // to the one before it.
  std::uint64_t below = kFinalLeafAddress;
  std::uint64_t last = kNoAddress;
  for (int d = 0; d < depth; ++d) {
    BuildingNode node;
    node.transitions = {{0, below, 'a'}, {0, below, 'b'}};
    encode_node(node, 16 + nodes.size(), last, nodes);
    // A node's address is the offset of its last byte, hence the - 1 after appending.
    below = last = 16 + nodes.size() - 1;
  }
  return testing::fst_image(nodes, 0, below);
}

TEST(FstStreamTest, BoundedStreamsStayNearTheirBoundsInHugeMaps) {
  const FstMap map = testing::open_map(all_ab_strings(64));
  const std::string all_a(64, 'a');
  const std::string all_b(64, 'b');
  StreamOptions backward;
  backward.backward = true;
  // The next path, 63 times b and then a, falls below the bound at its last byte and ends the
  // stream.
  EXPECT_EQ(keys_of(collect(map, StreamOptions{backward}.ge(all_b))), Keys{all_b});
  EXPECT_EQ(keys_of(collect(map, StreamOptions{backward}.gt(all_b.substr(0, 63) + "a"))),
            Keys{all_b});
  // Keys that start with ten times a extend the bound and so lie above it, like all the others.
  EXPECT_EQ(keys_of(collect(map, StreamOptions{backward}.le(std::string(10, 'a')))), Keys{});
  EXPECT_EQ(keys_of(collect(map, StreamOptions{backward}.le(all_a))), Keys{all_a});
  EXPECT_EQ(keys_of(collect(map, StreamOptions{}.le(all_a))), Keys{all_a});
  EXPECT_EQ(keys_of(collect(map, StreamOptions{}.gt(all_b))), Keys{});
  // 63 times b is itself no key, as keys here have 64 bytes; its two extensions are the last keys.
  EXPECT_EQ(keys_of(collect(map, StreamOptions{}.ge(all_b.substr(0, 63)))),
            (Keys{all_b.substr(0, 63) + "a", all_b}));

  // Only the first entry is read, since 2^64 keys cannot be drained.
  auto stream = FstStream::open(map, StreamOptions{backward});
  ASSERT_TRUE(stream.has_value());
  auto first = stream->next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(std::string((*first)->key.begin(), (*first)->key.end()), all_b);
}

TEST(FstStreamTest, DeadEndNodeBelowTheRootIsCorrupt) {
  // A non-final node without transitions at 16..18, the root's only transition a leads to it.
  const FstMap map = testing::open_map(testing::fst_image({0x00, 0x00, 0x00, 0xC5}, 1, 19));
  // A lookup ending at this node reports the key absent, while a stream must refuse the node.
  EXPECT_FALSE(map.get("a")->has_value());
  for (const bool backward : {false, true}) {
    StreamOptions options;
    options.backward = backward;
    auto stream = FstStream::open(map, options);
    // Opening succeeds because seek() without a start bound decodes only the root.
    ASSERT_TRUE(stream.has_value());
    auto entry = stream->next();
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().kind, common::IoErrorKind::kInvalidData);
    // The error emptied the stack, so the stream has ended.
    EXPECT_FALSE(stream->next()->has_value());
  }
}

}  // namespace
}  // namespace obrinda::fst
