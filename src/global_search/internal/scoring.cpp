// Built with -ffp-contract=off: a fused multiply-add would change the last bit of a score.
#include "src/global_search/internal/scoring.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#include "base/unicode.hpp"
#include "obrinda/obrinda.hpp"
#include "src/dir_reader/path_text.hpp"

namespace nolvo::global_search {
namespace {

float ratio(size_t part, size_t whole) { return static_cast<float>(part) / static_cast<float>(whole); }

// The word rule over the query's word scores (or bounds of them, which it keeps as bounds: its
// float steps never fall as a word score rises): 0 unless at least half of them pass 0.5, and
// then at least 0.7.
class WordRule {
 public:
  void add(float word_score) {
    if (word_score > 0.5f) ++found_;
    sum_ += word_score;
  }
  float score(size_t words) const {
    const float count = static_cast<float>(words);
    const float f = static_cast<float>(found_) / count;
    return f >= 0.5f ? (sum_ / count) * 0.15f + (f * 0.2f + 0.6f) : 0.0f;
  }

 private:
  size_t found_ = 0;
  float sum_ = 0.0f;
};

}  // namespace

std::vector<std::string_view> name_words(std::string_view text) { return obrinda::reader::split_query_word_views(text); }

uint32_t levenshtein_chars(std::span<const char32_t> a, std::span<const char32_t> b) {
  std::vector<uint32_t> prev(b.size() + 1);
  std::vector<uint32_t> cur(b.size() + 1);
  std::iota(prev.begin(), prev.end(), 0u);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<uint32_t>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const uint32_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

float score_name_match(std::string_view query, std::string_view name) { return NameScorer(query).score(name); }

bool lower_ascii_in_place(std::span<char> text) {
  // Every candidate of a query goes through here, so eight bytes are checked and lowered at a time.
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if ((w & kHigh) != 0) return false;
    // Each byte is below 0x80, so no sum carries into the next byte: the high bit tells
    // byte >= 'A' (0x41) and byte >= '[' (0x5B); 'A'..'Z' gain 0x20.
    const uint64_t upper = (w + 0x3F3F3F3F3F3F3F3Full) & ~(w + 0x2525252525252525ull) & kHigh;
    w |= upper >> 2;
    std::memcpy(text.data() + i, &w, 8);
  }
  for (char& c : text.subspan(i)) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return true;
}

namespace {

// dir_reader::lower_text into `out`; whether the text is ASCII.
bool lower_name_text_into(std::string_view text, std::string& out) {
  out.assign(text);
  if (lower_ascii_in_place(out)) return true;
  out = unicode::to_lower(text);
  return false;
}

// name_words of an ASCII text into `words`: its separators are '-', '.', '_', the space and tab
// to carriage return.
constexpr std::array<bool, 256> kAsciiWordSeparator = [] {
  std::array<bool, 256> separator{};
  for (unsigned char c : {'-', '.', '_', ' ', '\t', '\n', '\v', '\f', '\r'}) separator[c] = true;
  return separator;
}();

void ascii_name_words_into(std::string_view text, std::vector<std::string_view>& words) {
  words.clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kAsciiWordSeparator[static_cast<unsigned char>(text[i])]) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (text.size() > start) words.push_back(text.substr(start));
}

// How many code points scorer_code_points_into gives for `s`.
size_t scorer_code_point_count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
    } else {
      (void)unicode::next_code_point(s, pos);
    }
  }
  return n;
}

void scorer_code_points_into(std::string_view s, std::u32string& out) {
  // At most one code point per byte; ASCII bytes are their own.
  out.resize(s.size());
  size_t n = 0;
  for (size_t pos = 0; pos < s.size();) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      out[n++] = byte;
      ++pos;
    } else {
      out[n++] = unicode::next_code_point(s, pos);
    }
  }
  out.resize(n);
}

}  // namespace

NameScorer::NameScorer(std::string_view query) : a_(dir_reader::lower_text(query)) {
  query_words_ = name_words(a_);
  for (std::string_view q : query_words_) {
    query_word_chars_.push_back(unicode::code_points(q));
    query_word_masks_.push_back(position_masks(query_word_chars_.back()));
  }
  a_chars_ = unicode::code_points(a_);
  a_masks_ = position_masks(a_chars_);
  single_word_ = query_words_.size() == 1 && query_words_[0].size() == a_.size();
  if (single_word_) {
    // The best word score without containment: an edit distance of 1 or 2 over the longest name
    // word it allows (the score grows with the longer length), in the float steps of
    // near_word_score and of the word rule.
    const size_t n = query_word_chars_[0].size();
    float best = 0.0f;
    for (uint32_t d : {1u, 2u}) best = std::max(best, (1.0f - ratio(d, n + d)) * 0.7f);
    WordRule rule;
    rule.add(best);
    unheld_word_bound_ = rule.score(1);
  }
}

uint64_t NameScorer::PositionMasks::of(char32_t c) const {
  if (c < 128) return ascii[c];
  for (const auto& [code_point, mask] : others) {
    if (code_point == c) return mask;
  }
  return 0;
}

NameScorer::PositionMasks NameScorer::position_masks(std::u32string_view text) {
  PositionMasks masks;
  if (text.empty() || text.size() > 64) return masks;
  masks.length = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (text[i] < 128) {
      masks.ascii[text[i]] |= bit;
      continue;
    }
    auto known = std::find_if(masks.others.begin(), masks.others.end(), [&](const auto& e) { return e.first == text[i]; });
    if (known == masks.others.end()) {
      masks.others.emplace_back(text[i], bit);
    } else {
      known->second |= bit;
    }
  }
  return masks;
}

uint32_t NameScorer::distance(std::u32string_view a, std::u32string_view b, uint32_t bound,
                              const PositionMasks& masks) {
  if (masks.length == a.size() && !b.empty()) {
    // Myers' bit-vector algorithm for the distance between whole texts: bit i of the vertical
    // deltas is the change down column j at row i + 1 of the table levenshtein_chars fills; the
    // top row grows by one per column, so a 1 enters each horizontal step.
    const uint64_t last = uint64_t{1} << (a.size() - 1);
    uint64_t pv = ~uint64_t{0};
    uint64_t mv = 0;
    uint32_t score = static_cast<uint32_t>(a.size());
    for (char32_t c : b) {
      const uint64_t eq = masks.of(c);
      const uint64_t xv = eq | mv;
      const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
      uint64_t ph = mv | ~(xh | pv);
      uint64_t mh = pv & xh;
      if ((ph & last) != 0) {
        ++score;
      } else if ((mh & last) != 0) {
        --score;
      }
      ph = (ph << 1) | 1;
      mh <<= 1;
      pv = mh | ~(xv | ph);
      mv = ph & xv;
    }
    return score;
  }
  // levenshtein_chars with the rows kept. Row minima never fall, so once a whole row passes
  // `bound` the distance does too.
  prev_.resize(b.size() + 1);
  cur_.resize(b.size() + 1);
  std::iota(prev_.begin(), prev_.end(), 0u);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur_[0] = static_cast<uint32_t>(i);
    uint32_t row_min = cur_[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const uint32_t substitute = prev_[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur_[j] = std::min({prev_[j] + 1, cur_[j - 1] + 1, substitute});
      row_min = std::min(row_min, cur_[j]);
    }
    std::swap(prev_, cur_);
    if (row_min > bound) return row_min;
  }
  return prev_[b.size()];
}

float NameScorer::held_word_score(size_t query_word) const {
  const std::string_view q = query_words_[query_word];
  float best = 0.0f;
  for (std::string_view n : words_) {
    if (n == q) return 1.0f;
    if (n.size() >= q.size() && n.starts_with(q)) {
      best = 0.9f;
    } else if (best == 0.0f && n.find(q) != std::string_view::npos) {
      best = 0.8f;
    }
  }
  return best;
}

size_t NameScorer::word_chars(std::string_view word) const {
  return name_ascii_ ? word.size() : scorer_code_point_count(word);
}

float NameScorer::near_word_bound(size_t query_word) const {
  const size_t q_chars = query_word_chars_[query_word].size();
  float best = 0.0f;
  for (std::string_view n : words_) {
    const size_t n_chars = word_chars(n);
    const size_t longer = std::max(q_chars, n_chars);
    const size_t shorter = std::min(q_chars, n_chars);
    if (longer - shorter > 2) continue;
    // A word that holds no query word differs by one edit at least, and by the difference in
    // length; the score falls as the distance grows, in the same float steps.
    const size_t d = std::max<size_t>(longer - shorter, 1);
    best = std::max(best, (1.0f - ratio(d, longer)) * 0.7f);
  }
  return best;
}

float NameScorer::near_word_score(size_t query_word) {
  const std::u32string& q_chars = query_word_chars_[query_word];
  float best = 0.0f;
  for (std::string_view n : words_) {
    const size_t n_chars = word_chars(n);
    const size_t longer = std::max(q_chars.size(), n_chars);
    const size_t shorter = std::min(q_chars.size(), n_chars);
    // The distance is at least the difference in length: only near lengths can score.
    if (longer - shorter > 2) continue;
    scorer_code_points_into(n, chars_);
    const uint32_t d = distance(q_chars, chars_, 2, query_word_masks_[query_word]);
    if (d <= 2) best = std::max(best, (1.0f - ratio(d, longer)) * 0.7f);
  }
  return best;
}

float NameScorer::score(std::string_view name) {
  return score_at_least(name, -std::numeric_limits<float>::infinity());
}

float NameScorer::score_at_least(std::string_view name, float threshold) {
  const bool ascii = lower_name_text_into(name, b_);
  return score_lowered_at_least(b_, ascii, threshold);
}

float NameScorer::score_lowered_ascii_at_least(std::string_view lowered, float threshold) {
  return score_lowered_at_least(lowered, true, threshold);
}

float NameScorer::score_lowered_at_least(std::string_view b, bool ascii, float threshold) {
  if (!(threshold == threshold_)) {  // NaN too: it keeps every score, as -infinity does
    threshold_ = threshold;
    kept_distance_.clear();
  }
  const std::string& a = a_;
  name_ascii_ = ascii;
  if (a == b) return 1.0f;
  if (b.size() >= a.size() && b.starts_with(a)) return ratio(a.size(), b.size()) * 0.05f + 0.95f;
  if (b.find(a) != std::string::npos) return ratio(a.size(), b.size()) * 0.15f + 0.8f;
  // A one-word query the name does not hold (the tests above): past the word rule's bound, only
  // the whole-text distance may reach the threshold, and it is at least the difference in
  // length. A short query against long names fails here, before any word is split.
  if (single_word_ && threshold > unheld_word_bound_ && !b.empty()) {
    const size_t name_chars = ascii ? b.size() : scorer_code_point_count(b);
    const size_t longer = std::max(a_chars_.size(), name_chars);
    const size_t shorter = std::min(a_chars_.size(), name_chars);
    if (threshold > 1.0f - ratio(longer - shorter, longer)) return 0.0f;
  }

  const size_t name_chars = b.empty() ? 0 : ascii ? b.size() : scorer_code_point_count(b);
  const size_t longer = std::max(a_chars_.size(), name_chars);
  auto fallback = [&](uint32_t d) { return std::max(0.0f, 1.0f - ratio(d, longer)); };
  // The whole-text distance is at least the difference in length.
  const float whole_text_bound =
      a.empty() || b.empty() ? 0.0f : fallback(static_cast<uint32_t>(longer - std::min(a_chars_.size(), name_chars)));
  // Against a bar only names holding the query's words reach (the lowest score still kept), before
  // the name is split: a query word the name does not hold is held by none of its words, and
  // scores at most 0.7 by its distance. Below 0.905 the word rule passes whatever the bound.
  if (threshold > 0.9f && !query_words_.empty() && !b.empty()) {
    WordRule rule;
    for (std::string_view q : query_words_) rule.add(b.find(q) != std::string_view::npos ? 1.0f : 0.7f);
    if (threshold > std::max(rule.score(query_words_.size()), whole_text_bound)) return 0.0f;
  }

  if (ascii) {
    ascii_name_words_into(b, words_);
  } else {
    obrinda::reader::split_query_word_views(b, words_);
  }
  if (!query_words_.empty() && !words_.empty()) {
    // A word's score is its best containment (1, 0.9, 0.8) or, without one, its best edit
    // distance (below 0.7), the dear part. Bounding each distance's score first, the word rule's
    // float steps give a bound of the whole score (they never fall as a word score rises): a name
    // that cannot reach the threshold by the word rule nor by the whole-text distance fails
    // before any distance is taken.
    // A one-word query was bounded above already (unheld_word_bound_), so it skips the bound.
    const bool bounded = threshold > 0.0f && !single_word_;
    held_.resize(query_words_.size());
    WordRule bound;
    for (size_t k = 0; k < query_words_.size(); ++k) {
      held_[k] = held_word_score(k);
      if (bounded) bound.add(held_[k] > 0.0f ? held_[k] : near_word_bound(k));
    }
    if (bounded && threshold > std::max(bound.score(query_words_.size()), whole_text_bound)) return 0.0f;
    WordRule rule;
    for (size_t k = 0; k < query_words_.size(); ++k) rule.add(held_[k] > 0.0f ? held_[k] : near_word_score(k));
    // Not 0: the rule applies (its scores start at 0.7).
    if (const float score = rule.score(query_words_.size()); score > 0.0f) return score;
  }

  if (a.empty() || b.empty()) return 0.0f;
  // The score falls as d grows, so the kept distances are 0 up to some largest one.
  uint32_t bound = std::numeric_limits<uint32_t>::max();
  if (threshold > 0.0f) {
    if (kept_distance_.size() <= longer) kept_distance_.resize(longer + 1, std::numeric_limits<uint32_t>::max());
    uint32_t& kept = kept_distance_[longer];
    if (kept == std::numeric_limits<uint32_t>::max()) {
      kept = static_cast<uint32_t>(longer);
      while (kept > 0 && threshold > fallback(kept)) --kept;
    }
    bound = kept;
  }
  // The distance is at least the difference in length.
  const size_t shorter = std::min(a_chars_.size(), name_chars);
  if (longer - shorter > bound) return fallback(static_cast<uint32_t>(longer - shorter));
  scorer_code_points_into(b, chars_);
  return fallback(distance(a_chars_, chars_, bound, a_masks_));
}

}  // namespace nolvo::global_search
