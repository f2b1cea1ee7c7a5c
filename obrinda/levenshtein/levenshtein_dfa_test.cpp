/*
 * Tests the automata against hand-picked words with known answers and against random words judged
 * by edit_distance, which fills the whole distance table. Random words are built and judged as
 * code points and encoded only when handed to the automaton, so the expected answer does not
 * depend on the decoder under test. Other cases feed malformed bytes and bound the number of
 * states.
 */
#include "obrinda/levenshtein/levenshtein_dfa.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace obrinda::levenshtein {
namespace {

std::string utf8(std::u32string_view text) { return encode_utf8(text); }

// The prefix form tries each beginning of the key, from the empty one to the whole key, and stops
// at the first that is near enough.
bool expected_match(std::u32string_view query, std::u32string_view key, std::uint8_t distance, bool transposition,
                    bool prefix) {
  if (!prefix) return edit_distance(query, key, transposition) <= distance;
  for (std::size_t len = 0; len <= key.size(); ++len) {
    if (edit_distance(query, key.substr(0, len), transposition) <= distance) return true;
  }
  return false;
}

TEST(LevenshteinDfa, ExamplesOfTranspositionAndPrefix) {
  // Turning "form" into "from" takes one swap, or two substitutions when swaps are not a single
  // edit. Distance 1 therefore accepts it only with transpositions on, and distance 2 accepts it
  // without them.
  const LevenshteinAutomatonBuilder one_swap(1, true), two_swap(1, false), two(2, false);
  EXPECT_TRUE(one_swap.build_dfa("form")->accepts("from"));
  EXPECT_FALSE(two_swap.build_dfa("form")->accepts("from"));
  EXPECT_TRUE(two.build_dfa("form")->accepts("from"));

  const auto prefix = one_swap.build_prefix_dfa("docu");
  EXPECT_TRUE(prefix->accepts("documents"));
  EXPECT_TRUE(prefix->accepts("dacu"));
  EXPECT_TRUE(prefix->accepts("dacument"));
  // The nearest beginning, "dxxu", is still two substitutions from "docu", one more than allowed.
  EXPECT_FALSE(prefix->accepts("dxxument"));
  EXPECT_FALSE(one_swap.build_dfa("docu")->accepts("documents"));

  const auto exact = LevenshteinAutomatonBuilder(0, true).build_dfa("naïve");
  EXPECT_TRUE(exact->accepts("naïve"));
  EXPECT_FALSE(exact->accepts("naive"));
  // One character, two bytes: a single substitution.
  EXPECT_TRUE(LevenshteinAutomatonBuilder(1, false).build_dfa("naïve")->accepts("naive"));
  EXPECT_TRUE(LevenshteinAutomatonBuilder(1, false).build_dfa("日本語")->accepts("日本"));
}

TEST(LevenshteinDfa, InvalidUtf8LeadsToTheDeadState) {
  // The query is no longer than the distance, so even the empty prefix matches and the automaton
  // starts in its accept-everything state. Any rejection below therefore comes from the bytes
  // alone, not from the edit distance.
  const auto dfa = LevenshteinAutomatonBuilder(2, true).build_prefix_dfa("ab");
  ASSERT_TRUE(dfa);
  EXPECT_EQ(dfa->within_distance.size() * 256, dfa->transitions.size());
  EXPECT_FALSE(dfa->within_distance[0]);
  // The dead state must lead only to itself, because accepts() gives up as soon as it gets there.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(dfa->next(0, static_cast<std::uint8_t>(b)), 0u);
  // In order: a byte that cannot start a sequence, overlong forms of two and three bytes, a
  // surrogate, a value above U+10FFFF, a lone continuation byte, and a bad byte after valid text.
  for (const std::string bad : {"\xFF", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                "\x80", "ab\xFE"}) {
    std::uint32_t state = dfa->initial_state;
    for (char c : bad) state = dfa->next(state, static_cast<std::uint8_t>(c));
    EXPECT_EQ(state, 0u) << testing::PrintToString(bad);
  }
  // A cut sequence is not dead yet, but never accepted.
  EXPECT_FALSE(dfa->accepts("ab\xC3"));
  EXPECT_FALSE(LevenshteinAutomatonBuilder(1, true).build_dfa("a\xC3"));
  EXPECT_FALSE(LevenshteinAutomatonBuilder(1, true).build_dfa(std::string(kMaxQueryChars + 1, 'a')));
}

// Words from an alphabet of ASCII, accented, CJK and four-byte characters; keys are edits of
// the query (near hits) or unrelated words.
TEST(LevenshteinDfa, AcceptanceEqualsTheEditDistanceOnRandomWords) {
  const std::u32string alphabet = U"abcdeéüñ日本語😀";
  // The fixed seed makes a failing pair come back on every run.
  std::mt19937 rng(39);
  auto random_word = [&](std::size_t max_len) {
    std::u32string word;
    const std::size_t len = rng() % (max_len + 1);
    for (std::size_t i = 0; i < len; ++i) word += alphabet[rng() % alphabet.size()];
    return word;
  };
  auto mutate = [&](std::u32string word) {
    const int edits = static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // An empty word gets position 0, where insertion still works; erasing and replacing test for
      // emptiness, and the swap needs a second character after `at`.
      const std::size_t at = word.empty() ? 0 : rng() % word.size();
      switch (rng() % 5) {
        case 0: word.insert(word.begin() + at, alphabet[rng() % alphabet.size()]); break;
        case 1: if (!word.empty()) word.erase(word.begin() + at); break;
        case 2: if (!word.empty()) word[at] = alphabet[rng() % alphabet.size()]; break;
        case 3: if (at + 1 < word.size()) std::swap(word[at], word[at + 1]); break;
        // Appends up to three characters in one go, which gives the prefix form keys that run on
        // past the query.
        default: word += random_word(3); break;
      }
    }
    return word;
  };
  for (std::uint8_t distance = 0; distance <= 2; ++distance) {
    for (bool transposition : {false, true}) {
      const LevenshteinAutomatonBuilder builder(distance, transposition);
      for (int round = 0; round < 40; ++round) {
        const std::u32string query = random_word(7);
        for (bool prefix : {false, true}) {
          const auto dfa = prefix ? builder.build_prefix_dfa(utf8(query)) : builder.build_dfa(utf8(query));
          ASSERT_TRUE(dfa);
          for (int k = 0; k < 60; ++k) {
            // A third of the keys are unrelated words, mostly exercising rejection; the others are
            // zero to three edits away, close to the accept boundary.
            const std::u32string key = k % 3 == 0 ? random_word(9) : mutate(query);
            ASSERT_EQ(dfa->accepts(utf8(key)), expected_match(query, key, distance, transposition, prefix))
                << utf8(query) << " / " << utf8(key) << " d=" << int(distance) << " t=" << transposition
                << " p=" << prefix;
          }
        }
      }
    }
  }
}

// Cost follows the state count (a row of 256 next states each); wall-clock is not asserted so
// sanitizer builds pass too.
TEST(LevenshteinDfa, FortyCharacterWordsStaySmall) {
  // No character repeats, so each one gets its own class in the character automaton.
  const std::string word = "abcdefghijklmnopqrstuvwxyzéèàùç日本語0123";
  const LevenshteinAutomatonBuilder builder(2, true);
  const auto whole = builder.build_dfa(word);
  const auto prefix = builder.build_prefix_dfa(word);
  ASSERT_TRUE(whole && prefix);
  EXPECT_TRUE(whole->accepts("abcdefghijklmnopqrstuvwxyzéèàùç日本0123"));
  // Once the whole word has been read, the prefix form stays in its accepting state for any valid
  // suffix.
  EXPECT_TRUE(prefix->accepts(word + "suffix"));
  // At 1 KiB per row, 20000 states would take about 20 MB.
  EXPECT_LT(whole->state_count(), 20000u) << whole->state_count();
  EXPECT_LT(prefix->state_count(), 20000u) << prefix->state_count();
}

}  // namespace
}  // namespace obrinda::levenshtein
