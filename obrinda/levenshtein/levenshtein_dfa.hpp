#pragma once
// Levenshtein automata over UTF-8 bytes: a deterministic automaton that accepts the keys within
// an edit distance (0 to 2, counted in characters) of a query text, or, in prefix form, the
// keys that begin with such a string. An adjacent transposition counts as one edit or as two.
//
// The table shape is the one term dictionary streams consume: u32 states, one row of 256 next
// states per state, state 0 dead (no continuation can match), one within-distance flag per
// state. Invalid UTF-8 leads to the dead state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace obrinda::levenshtein {

inline constexpr std::uint8_t kMaxDistance = 2;
// The automaton grows with the query (about 45 states of 1 KiB per character at distance 2):
// longer queries are refused so a pasted text cannot take gigabytes.
inline constexpr std::size_t kMaxQueryChars = 1000;

struct DfaTable {
  std::uint32_t initial_state = 0;
  std::vector<std::uint32_t> transitions;  // state * 256 + byte
  std::vector<bool> within_distance;       // per state

  std::uint32_t state_count() const { return static_cast<std::uint32_t>(within_distance.size()); }
  std::uint32_t next(std::uint32_t state, std::uint8_t byte) const { return transitions[state * 256 + byte]; }
  // Runs `key` from the initial state.
  bool accepts(std::string_view key) const;
};

// Builds automata for one (distance, transposition) pair. Immutable; shared by threads.
class LevenshteinAutomatonBuilder {
 public:
  // Requires: distance <= kMaxDistance.
  LevenshteinAutomatonBuilder(std::uint8_t distance, bool transposition_cost_one);

  std::uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }

  // Keys within the distance of `query`. Absent when `query` is not valid UTF-8 or holds more
  // than kMaxQueryChars characters.
  std::optional<DfaTable> build_dfa(std::string_view query) const;
  // Keys having a prefix within the distance of `query`; absent as for build_dfa.
  std::optional<DfaTable> build_prefix_dfa(std::string_view query) const;

 private:
  std::optional<DfaTable> build(std::string_view query, bool prefix) const;

  std::uint8_t distance_;
  bool transposition_cost_one_;
};

// The code points of `text`, or absent when it is not valid UTF-8 (overlong forms, surrogates
// and values above U+10FFFF are invalid).
std::optional<std::u32string> decode_utf8(std::string_view text);

// The UTF-8 form of `text`, whose code points are scalar values.
std::string encode_utf8(std::u32string_view text);

// Edit distance between code point strings: insertions, deletions, substitutions and, with
// `transposition_cost_one`, adjacent transpositions (each substring edited once).
std::uint32_t edit_distance(std::u32string_view a, std::u32string_view b, bool transposition_cost_one);

}  // namespace obrinda::levenshtein
