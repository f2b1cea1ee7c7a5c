#include "src/global_search/internal/scoring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <algorithm>
#include <string>

#include "base/unicode.hpp"
#include "src/dir_reader/path_text.hpp"
#include "src/global_search/query.hpp"

namespace nolvo::global_search {
namespace {

struct ScoreCase {
  const char* query;
  const char* name;
  float score;  // to four decimals
};

TEST(NameScore, RulesInOrder) {
  const ScoreCase cases[] = {
      {"report", "report", 1.0f},                        // equal
      {"report", "Report.pdf", 0.98f},                   // begins with
      {"port", "report.pdf", 0.86f},                     // contains
      {"cat", "concatenate", 0.8409f},                   // contains
      {"annual report", "Annual_Report_2023.pdf", 0.95f},  // word rule, both words equal
      {"budget 2024", "budget_2023.xlsx", 0.9144f},      // 2024 ~ 2023 at distance 1: 0.525
      {"quartely", "quarterly_report.docx", 0.8933f},    // distance 1 against quarterly
      {"reprot", "report.txt", 0.5f},                    // word rule fails, distance 5 over 10
      {"", "anything", 0.95f},                           // begins with, r = 0
      {"xyz", "abc", 0.0f},                              // fallback
      {"report", "", 0.0f},                              // empty name
      {"", "", 1.0f},                                    // both empty
      {"ärger", "ÄRGER.txt", 0.98f},                     // lower-cased beyond ASCII; bytes: 6 of 10
      {"c++ guide", "C++_Guide.md", 0.95f},              // '+' stays inside words
  };
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.name);
    const float score = score_name_match(c.query, c.name);
    EXPECT_NEAR(score, c.score, 0.00005f);
  }
}

// One scorer kept across names of every rule, long and short, ASCII or not, gives each name the
// bits a scorer made for it alone gives.
TEST(NameScore, AReusedScorerScoresEachNameAsAFreshOne) {
  const char* const queries[] = {"report",   "budget 2024", "reprot",   "ärger",
                                 "",         "my-file.txt", "quartely", "quarterly report 2023"};
  const char* const names[] = {"quarterly_report_final_version_2024.docx", "Report.pdf", "r", "budget_2023.xlsx",
                               "ÄRGER.txt", "report.txt", "", "my_file_txt", "repotr", "x.y.z", "abc",
                               "Annual Report 2023 copy (2).pdf", "reportx", "qaurterly report",
                               "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"};
  for (const char* query : queries) {
    NameScorer kept(query);
    for (int pass = 0; pass < 2; ++pass) {
      for (const char* name : names) {
        SCOPED_TRACE(std::string(query) + " / " + name);
        NameScorer fresh(query);
        const float want = fresh.score(name);
        const float got = kept.score(name);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        EXPECT_EQ(score_name_match(query, name), want);
        // Against a threshold: the same bits where the score reaches it, below it elsewhere.
        for (float threshold : {0.0f, 0.3f, 0.5f, 0.55f, 0.65f, 0.9f, 1.0f, 1.5f}) {
          const float at_least = kept.score_at_least(name, threshold);
          if (threshold > want) {
            EXPECT_GT(threshold, at_least) << threshold;
          } else {
            EXPECT_EQ(std::memcmp(&at_least, &want, sizeof want), 0) << threshold;
          }
        }
      }
    }
  }
}

// The rules as written, one step after the other, with the plain edit distance.
float plain_score(std::string_view query, std::string_view name) {
  const std::string a = dir_reader::lower_text(query);
  const std::string b = dir_reader::lower_text(name);
  auto ratio = [](size_t part, size_t whole) { return static_cast<float>(part) / static_cast<float>(whole); };
  if (a == b) return 1.0f;
  if (b.size() >= a.size() && b.starts_with(a)) return ratio(a.size(), b.size()) * 0.05f + 0.95f;
  if (b.find(a) != std::string::npos) return ratio(a.size(), b.size()) * 0.15f + 0.8f;
  const auto qa = name_words(a);
  const auto nb = name_words(b);
  if (!qa.empty() && !nb.empty()) {
    size_t found = 0;
    float sum = 0.0f;
    for (std::string_view q : qa) {
      float best = 0.0f;
      for (std::string_view n : nb) {
        if (n == q) {
          best = 1.0f;
          break;
        }
        if (n.size() >= q.size() && n.starts_with(q)) {
          best = std::max(best, 0.9f);
        } else if (n.find(q) != std::string_view::npos) {
          best = std::max(best, 0.8f);
        } else {
          const std::u32string qc = unicode::code_points(q), nc = unicode::code_points(n);
          const uint32_t d = levenshtein_chars(qc, nc);
          if (d <= 2) best = std::max(best, (1.0f - ratio(d, std::max(qc.size(), nc.size()))) * 0.7f);
        }
      }
      if (best > 0.5f) ++found;
      sum += best;
    }
    const float count = static_cast<float>(qa.size());
    const float f = static_cast<float>(found) / count;
    if (f >= 0.5f) return (sum / count) * 0.15f + (f * 0.2f + 0.6f);
  }
  const std::u32string ac = unicode::code_points(a), bc = unicode::code_points(b);
  if (ac.empty() || bc.empty()) return 0.0f;
  return std::max(0.0f, 1.0f - ratio(levenshtein_chars(ac, bc), std::max(ac.size(), bc.size())));
}

// Names of words, typos, separators and letters beyond ASCII, the same on every run.
std::vector<std::string> generated_names() {
  const char* const words[] = {"budget", "report", "quarterly", "invoice", "holiday", "photo", "b", "bu",
                               "2023",   "12",     "pdf",       "md",      "ärger",   "résumé", "reprot",
                               "quarterlyreportquarterlyreportquarterlyreportquarterlyreportquarterly"};
  const char* const seps[] = {"_", " ", "-", ".", ""};
  std::vector<std::string> names;
  uint32_t seed = 7;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 600; ++i) {
    std::string name;
    for (uint32_t w = 0, count = 1 + next(4); w < count; ++w) {
      if (w > 0) name += seps[next(5)];
      name += words[next(16)];
    }
    if (next(3) == 0) name[next(static_cast<uint32_t>(name.size()))] = 'x';  // a typo, maybe inside a letter
    names.push_back(name);
  }
  return names;
}

// Generated names against the prefixes of typed queries: every score has the bits of the plain
// rules, and a score against a threshold is those bits where it reaches the threshold and below
// it elsewhere.
TEST(NameScore, ScoresAreThoseOfThePlainRules) {
  const std::vector<std::string> names = generated_names();
  // The last query grows past 64 characters, where the edit distance takes the rows again.
  const char* const typed[] = {"budget", "quartrly", "holiday photo", "ärger", "reprot 2023", "résumé-b",
                               "quarterlyreportquarterlyreportquarterlyreportquarterlyreportquarterlyxy"};
  for (const char* full : typed) {
    const std::string_view text(full);
    for (size_t n = 1; n <= text.size(); ++n) {
      const std::string query = dir_reader::lower_text(text.substr(0, n));
      NameScorer kept(query);
      for (const std::string& name : names) {
        SCOPED_TRACE(query + " / " + name);
        const float want = plain_score(query, name);
        const float got = kept.score(name);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
        for (float threshold : {0.5f, 0.55f, 0.65f, 0.9f}) {
          const float at_least = kept.score_at_least(name, threshold);
          if (threshold > want) {
            EXPECT_GT(threshold, at_least) << threshold;
          } else {
            EXPECT_EQ(std::memcmp(&at_least, &want, sizeof want), 0) << threshold;
          }
        }
      }
    }
  }
}

// Thresholds above the default ones (as the lowest score still kept raises them): against every
// score the generated names take and the floats either side of it, a name that reaches the
// threshold has its bits, one that does not scores below it; most of those fail before an edit
// distance is taken.
TEST(NameScore, HighThresholdsKeepTheBitsOfEveryScoreReachingThem) {
  const std::vector<std::string> names = generated_names();
  const char* const queries[] = {"holiday pho", "budget re",   "quartrly report", "b 2023",      "ärger photo",
                                 "reprot pdf",  "invoce",      "photo holiday b", "résumé-bu x", "pdf md 12 2023"};
  for (const char* query : queries) {
    NameScorer kept(query);
    std::vector<float> wants;
    std::vector<float> thresholds;
    for (const std::string& name : names) {
      const float s = wants.emplace_back(plain_score(query, name));
      thresholds.insert(thresholds.end(), {s, std::nextafter(s, 2.0f), std::nextafter(s, -1.0f)});
    }
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    for (float threshold : thresholds) {
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const float want = wants[i];
        const float at_least = kept.score_at_least(name, threshold);
        if (threshold > want) {
          ASSERT_GT(threshold, at_least) << query << " / " << name << " " << threshold;
        } else {
          ASSERT_EQ(std::memcmp(&at_least, &want, sizeof want), 0) << query << " / " << name << " " << threshold;
        }
      }
    }
  }
}

// Names are lowered and split eight bytes at a time: every ASCII byte at every place of a name
// longer than that (upper-case letters, their neighbours '@', '[', '`', '{', separators,
// controls), and a letter beyond ASCII after eight bytes, score as the plain rules do.
TEST(NameScore, EveryAsciiByteAnywhereScoresAsThePlainRules) {
  const std::string base = "BudGet_Report-2023.Quarterly.PDF";
  const char* const queries[] = {"report", "budget 2023", "quartrly pdf", "budget_report-2023.quarterly.pdf"};
  for (const char* query : queries) {
    NameScorer kept(query);
    for (size_t at = 0; at < base.size(); ++at) {
      for (int byte = 1; byte < 0x80; ++byte) {
        std::string name = base;
        name[at] = static_cast<char>(byte);
        SCOPED_TRACE(std::string(query) + " / " + std::to_string(at) + " " + std::to_string(byte));
        const float want = plain_score(query, name);
        const float got = kept.score(name);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
        // Given lower-cased already, the same bits against every threshold.
        std::string lowered = name;
        for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        for (float threshold : {-1.0f, 0.5f, 0.65f, 0.9f}) {
          const float given = kept.score_lowered_ascii_at_least(lowered, threshold);
          const float at_least = kept.score_at_least(name, threshold);
          ASSERT_EQ(std::memcmp(&given, &at_least, sizeof given), 0) << threshold;
        }
        // Against its own lowered text a name scores 1 only when each byte is lowered right.
        ASSERT_EQ(score_name_match(dir_reader::lower_text(name), name), 1.0f);
        ASSERT_LT(score_name_match(dir_reader::lower_text(name) + "x", name), 1.0f);
      }
    }
    for (const char* name : {"BUDGETREPORT\xC3\x84rger", "Budget_Re\xC3\x84port_2023.pdf", "ABCDEFGH\xC3\x84", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
      SCOPED_TRACE(std::string(query) + " / " + name);
      const float want = plain_score(query, name);
      const float got = kept.score(name);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
    }
  }
}

TEST(NameScore, LastBitIsTheFloatOrder) {
  // The JSON text is the shortest that reads back: any drift in evaluation order shows here.
  EXPECT_EQ(score_json_text(score_name_match("report", "report")), "1.0");
  EXPECT_EQ(score_json_text(score_name_match("report", "Report.pdf")), "0.98");
  EXPECT_EQ(score_json_text(score_name_match("port", "report.pdf")), "0.86");
  EXPECT_EQ(score_json_text(score_name_match("", "anything")), "0.95");
  EXPECT_EQ(score_json_text(score_name_match("xyz", "abc")), "0.0");
  EXPECT_EQ(score_name_match("report", "Report.pdf"), (6.0f / 10.0f) * 0.05f + 0.95f);
  EXPECT_EQ(score_json_text(std::nanf("")), "null");
  EXPECT_EQ(score_json_text(INFINITY), "null");
}

TEST(NameScore, WordRuleCountsOnlyScoresAboveOneHalf) {
  // "abcdefg" against "abcdexy": distance 2 over 7 characters is exactly 0.5, which is not found;
  // the fallback then scores the whole texts (distance 6 over 11).
  EXPECT_EQ(score_name_match("abcdefg", "abcdexy.txt"), 1.0f - 6.0f / 11.0f);
  // At distance 1 the word counts: 0.6 + 0.2 + 0.15 x 0.6.
  EXPECT_NEAR(score_name_match("abcdefg", "abcdefx.txt"), 0.89f, 0.00005f);
  // Three query words need two found: one found is the fallback, two is the word rule.
  EXPECT_LT(score_name_match("alpha zzzz qqqq", "alpha_beta_gamma"), 0.6f);
  EXPECT_GE(score_name_match("alpha gamma qqqq", "alpha_beta_gamma"), 0.6f);
}

TEST(NameScore, WordsAndDistance) {
  EXPECT_EQ(name_words(" my-file.txt\u3000c++_x\u2028y "),
            (std::vector<std::string_view>{"my", "file", "txt", "c++", "x", "y"}));
  EXPECT_TRUE(name_words("-._ \t").empty());
  const std::u32string a = U"kitten", b = U"sitting", swap = U"ktiten", umlaut = U"ärger", plain = U"arger";
  EXPECT_EQ(levenshtein_chars(a, b), 3u);
  EXPECT_EQ(levenshtein_chars(a, swap), 2u);  // a transposition is two edits
  EXPECT_EQ(levenshtein_chars(umlaut, plain), 1u);  // characters, not bytes
}

}  // namespace
}  // namespace nolvo::global_search
