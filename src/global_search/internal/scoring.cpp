// Built with -ffp-contract=off: a fused multiply-add would change the last bit of a score.
#include "src/global_search/internal/scoring.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "base/unicode.hpp"
#include "obrinda/obrinda.hpp"
#include "src/dir_reader/path_text.hpp"

namespace nolvo::global_search {
namespace {

float ratio(size_t part, size_t whole) { return static_cast<float>(part) / static_cast<float>(whole); }

// The best score of one query word against the name's words.
float best_word_score(std::string_view q, std::span<const std::string_view> name_words) {
  float best = 0.0f;
  std::u32string q_chars;
  for (std::string_view n : name_words) {
    if (n == q) return 1.0f;
    if (n.size() >= q.size() && n.starts_with(q)) {
      best = std::max(best, 0.9f);
    } else if (n.find(q) != std::string_view::npos) {
      best = std::max(best, 0.8f);
    } else {
      if (q_chars.empty()) q_chars = unicode::code_points(q);
      const std::u32string n_chars = unicode::code_points(n);
      const size_t longer = std::max(q_chars.size(), n_chars.size());
      const size_t shorter = std::min(q_chars.size(), n_chars.size());
      // The distance is at least the difference in length: only near lengths can score.
      if (longer - shorter > 2) continue;
      const uint32_t d = levenshtein_chars(q_chars, n_chars);
      if (d <= 2) best = std::max(best, (1.0f - ratio(d, longer)) * 0.7f);
    }
  }
  return best;
}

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

float score_name_match(std::string_view query, std::string_view name) {
  const std::string a = dir_reader::lower_text(query);
  const std::string b = dir_reader::lower_text(name);
  if (a == b) return 1.0f;
  if (b.size() >= a.size() && b.starts_with(a)) return ratio(a.size(), b.size()) * 0.05f + 0.95f;
  if (b.find(a) != std::string::npos) return ratio(a.size(), b.size()) * 0.15f + 0.8f;

  const std::vector<std::string_view> query_words = name_words(a);
  const std::vector<std::string_view> words = name_words(b);
  if (!query_words.empty() && !words.empty()) {
    size_t found = 0;
    float sum = 0.0f;
    for (std::string_view q : query_words) {
      const float best = best_word_score(q, words);
      if (best > 0.5f) ++found;
      sum += best;
    }
    const float count = static_cast<float>(query_words.size());
    const float f = static_cast<float>(found) / count;
    if (f >= 0.5f) return (sum / count) * 0.15f + (f * 0.2f + 0.6f);
  }

  if (a.empty() || b.empty()) return 0.0f;
  const std::u32string a_chars = unicode::code_points(a);
  const std::u32string b_chars = unicode::code_points(b);
  const uint32_t d = levenshtein_chars(a_chars, b_chars);
  return std::max(0.0f, 1.0f - ratio(d, std::max(a_chars.size(), b_chars.size())));
}

}  // namespace nolvo::global_search
