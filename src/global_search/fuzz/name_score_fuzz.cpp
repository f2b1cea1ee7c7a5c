// Query and name texts from arbitrary bytes (split at the first NUL): the score stays a number
// from 0 to 1, a text matches itself fully, a score against a bar is the score where it reaches
// the bar and below it elsewhere, and the exact-word filter and the engine query are built
// without a fault.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/global_search/query.hpp"
#include "src/global_search/internal/scoring.hpp"

namespace gs = nolvo::global_search;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\0');
  std::string_view query = text.substr(0, split);
  std::string_view name = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

  const std::string q = gs::normalize_search_query(query);
  const float score = gs::score_name_match(q, name);
  FUZZ_CHECK(score >= 0.0f && score <= 1.0f);
  FUZZ_CHECK(gs::score_name_match(q, q) == 1.0f);
  gs::NameScorer scorer(q);
  for (float bar : {score, std::nextafter(score, 2.0f), std::nextafter(score, -1.0f), 0.5f, 0.905f, 0.95f}) {
    const float at_least = scorer.score_at_least(name, bar);
    FUZZ_CHECK(bar > score ? bar > at_least : at_least == score);
  }
  FUZZ_CHECK(gs::default_score_threshold(q) >= 0.5f);
  (void)gs::query_terms_all_in_name(q, name);
  FUZZ_CHECK(gs::query_terms_all_in_name(q, q));
  const gs::GlobalSearchFields fields;
  for (bool exact : {false, true}) FUZZ_CHECK(!gs::build_name_query(fields, query, exact, !exact)->debug().empty());
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto add = [&](std::string_view s) { seeds.emplace_back(s.begin(), s.end()); };
  add(std::string_view("annual report\0Annual_Report_2023.pdf", 36));
  add(std::string_view("budget 2024\0budget_2023.xlsx", 28));
  add(std::string_view("\xC3\x84rger \xE3\x80\x80x\0\xC3\xA4RGER.txt\xFF", 20));
  add(std::string_view("my-file.txt\0", 12));
  add(std::string_view("holiday pho\0holiday_photo_3.jpg", 31));
  return seeds;
}
