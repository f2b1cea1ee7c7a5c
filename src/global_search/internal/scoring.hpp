#pragma once
// How well an entry's name matches a query: one 32-bit score from 0 to 1 that alone decides
// which hits pass and in which order they come. Pure; safe to call from many threads at once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolvo::global_search {

// The words of `text`: the pieces between Unicode white space (25 code points), '-', '.' and '_',
// empty pieces dropped, in order. Other punctuation stays inside words ("c++" is one word).
std::vector<std::string_view> name_words(std::string_view text);

// Lower-cases 'A'..'Z' of an ASCII text in place; false, the text then partly lowered, when it
// holds a byte from 0x80 up.
bool lower_ascii_in_place(std::span<char> text);

// Levenshtein distance with unit costs (a transposition is two edits) over code points.
// Requires: both non-empty.
uint32_t levenshtein_chars(std::span<const char32_t> a, std::span<const char32_t> b);

// The score of `name` against `query`; both are lower-cased here (full mapping), neither is
// trimmed. Arithmetic in float in a fixed evaluation order, so the last bit is reproducible.
float score_name_match(std::string_view query, std::string_view name);

// score_name_match of one query against many names, for one thread: the query is lower-cased and
// split once, and the buffers are kept, so scoring a name allocates nothing once they have grown.
class NameScorer {
 public:
  explicit NameScorer(std::string_view query);
  NameScorer(const NameScorer&) = delete;
  NameScorer& operator=(const NameScorer&) = delete;

  // score_name_match(query, name), to the last bit.
  float score(std::string_view name);
  // The same where it is at least `threshold`; otherwise some score below it (the whole-text
  // distance is then given up early).
  float score_at_least(std::string_view name, float threshold);
  // score_at_least of a name given lower-cased already, to the last bit. Requires: `lowered` is
  // ASCII and holds no 'A'..'Z' (as the facts of a name keep it, candidate_facts.hpp).
  float score_lowered_ascii_at_least(std::string_view lowered, float threshold);

 private:
  // Which positions of a text of at most 64 code points hold each code point, for the
  // bit-parallel edit distance.
  struct PositionMasks {
    size_t length = 0;  // 0: too long, the rows are used
    uint64_t ascii[128] = {};
    std::vector<std::pair<char32_t, uint64_t>> others;
    uint64_t of(char32_t c) const;
  };
  static PositionMasks position_masks(std::u32string_view text);

  // The rules over `b`, the name lower-cased (`ascii`: it is ASCII).
  float score_lowered_at_least(std::string_view b, bool ascii, float threshold);
  // A query word's score against words_ is held_word_score when not 0 (the word is contained in
  // a name word), else near_word_score, which near_word_bound bounds without a distance.
  float held_word_score(size_t query_word) const;
  float near_word_bound(size_t query_word) const;
  float near_word_score(size_t query_word);
  size_t word_chars(std::string_view word) const;  // a name word's code points
  // The edit distance when it is at most `bound`, else some number above `bound`. With masks
  // of `a`, the exact distance (bit-parallel, one step per code point of `b`).
  uint32_t distance(std::u32string_view a, std::u32string_view b, uint32_t bound, const PositionMasks& masks);

  std::string a_;
  std::vector<std::string_view> query_words_;
  std::vector<std::u32string> query_word_chars_;
  std::vector<PositionMasks> query_word_masks_;
  std::u32string a_chars_;
  PositionMasks a_masks_;
  std::string b_;
  std::vector<std::string_view> words_;
  bool name_ascii_ = false;  // b_ is ASCII: a word's code points are its bytes
  std::u32string chars_;
  std::vector<uint32_t> prev_, cur_;
  std::vector<float> held_;  // held_word_score of each query word against the present name
  // The query is one word (no separator in it): a name that does not hold it has no word that
  // holds it either, and its word rule scores at most `unheld_word_bound_` (0: the word rule
  // cannot apply, its one word score being 0.5 or less).
  bool single_word_ = false;
  float unheld_word_bound_ = 0.0f;
  float threshold_ = 0.0f;
  std::vector<uint32_t> kept_distance_;  // by the longer length: the largest distance that passes
};

}  // namespace nolvo::global_search
