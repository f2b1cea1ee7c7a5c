#include "src/global_search/query.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "base/json.hpp"
#include "platform/forwarding_fs.hpp"
#include "src/global_search/internal/scoring.hpp"
#include "src/global_search/internal/status.hpp"
#include "src/global_search/test_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

namespace fs = std::filesystem;
using fixture::fixture_base;

GlobalSearchQueryOptions options(uint64_t limit, bool exact = false, bool typo = false,
                                 std::optional<float> threshold = std::nullopt) {
  GlobalSearchQueryOptions o;
  o.limit = limit;
  o.include_files = true;
  o.include_directories = true;
  o.exact_match = exact;
  o.typo_tolerance = typo;
  o.min_score_threshold = threshold;
  return o;
}

std::vector<std::string> names(const std::vector<GlobalSearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.name);
  return out;
}

std::vector<std::string> paths(const std::vector<GlobalSearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

// The name of a stored path: its last '/' component.
std::string_view last_component(std::string_view path) { return path.substr(path.rfind('/') + 1); }

class IndexQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& part : fs::path(dir_.path())) ASSERT_FALSE(fixture::on_skip_list(part.string())) << dir_.path();
    app_ = dir_ / "app";
  }

  // Stores one document per path (a trailing '/' marks a folder), as a scan would.
  void index(const std::vector<std::string>& stored) {
    auto opened = open_or_create_search_index(global_search_dir(app_) + "/index", fixture::kFast);
    ASSERT_TRUE(opened) << opened.error().message;
    auto writer = create_search_index_writer(*opened->index);
    ASSERT_TRUE(writer) << writer.error().message;
    for (std::string path : stored) {
      const bool is_dir = path.ends_with('/');
      if (is_dir) path.pop_back();
      EntryDocumentValues values{path, last_component(path), is_dir, 1'700'000'000'000, is_dir ? 0u : 42u};
      ASSERT_TRUE((*writer)->add_document(entry_document(opened->fields, values)));
    }
    ASSERT_TRUE((*writer)->commit());
  }

  std::vector<GlobalSearchHit> run(std::string_view query, const GlobalSearchQueryOptions& o) {
    auto hits = run_global_search_query(state_, app_, query, o, fixture::kFast);
    EXPECT_TRUE(hits) << hits.error().message;
    return hits ? *hits : std::vector<GlobalSearchHit>{};
  }

  testing::TempDir dir_{fixture_base()};
  std::string app_;
  GlobalSearchState state_;
};

TEST_F(IndexQueryTest, FiltersAndThresholds) {
  index({"/data/report.txt", "/data/Report", "/data/reprt.md", "/data/REPORT/", "/data/unrelated.txt",
         "/data/Annual_Report.pdf", "/data/annual-reports.pdf", "/data/reprot_archive.bin"});

  // A hit carries the stored values; the threshold of "report" (6 bytes) is 0.65.
  std::vector<GlobalSearchHit> hits = run("  Report ", options(10));
  ASSERT_EQ(names(hits), (std::vector<std::string>{"Report", "REPORT", "report.txt", "reprt.md",
                                                   "Annual_Report.pdf", "annual-reports.pdf"}));
  EXPECT_EQ(hits[0].score, 1.0f);
  EXPECT_EQ(hits[1].ext, std::nullopt);
  EXPECT_TRUE(hits[1].is_dir);
  EXPECT_FALSE(hits[1].is_file);
  EXPECT_EQ(hits[1].size, 0u);
  EXPECT_EQ(hits[2].path, "/data/report.txt");
  EXPECT_EQ(hits[2].ext, "txt");
  EXPECT_EQ(hits[2].size, 42u);
  EXPECT_EQ(hits[3].score, score_name_match("report", "reprt.md"));
  EXPECT_EQ(hits[2].modified_time, 1'700'000'000'000u);
  EXPECT_TRUE(hits[2].is_file);

  GlobalSearchQueryOptions none = options(10);
  none.include_files = none.include_directories = false;
  EXPECT_TRUE(run("report", none).empty());
  GlobalSearchQueryOptions folders = options(10);
  folders.include_files = false;
  EXPECT_EQ(names(run("report", folders)), std::vector<std::string>{"REPORT"});

  // 0.0 keeps every candidate (the engine's fuzzy matches, "reprot_archive.bin" scoring low too);
  // 1.0 only names equal to the query.
  EXPECT_EQ(run("report", options(10, false, false, 0.0f)).size(), 7u);
  EXPECT_EQ(names(run("report", options(10, false, false, 1.0f))), (std::vector<std::string>{"Report", "REPORT"}));

  // Exact words: every query word must be a word of the name.
  EXPECT_EQ(names(run("annual report", options(10, true))), std::vector<std::string>{"Annual_Report.pdf"});
  EXPECT_EQ(names(run("annual-reports", options(10, true))), std::vector<std::string>{"annual-reports.pdf"});
  // A word holding a character where the name's tokenizer splits matches no term exactly.
  EXPECT_TRUE(run("report!", options(10, true)).empty());
}

// Hits of equal name score keep the engine's order (its score, then segment and document), over
// segments of one commit each, whatever the limit cuts.
TEST_F(IndexQueryTest, TiesAcrossSegmentsKeepTheEngineOrder) {
  const std::vector<std::string> cycle{"report.txt", "final report.txt", "reports.txt", "report final.txt",
                                       "report.txt", "final_report.md"};
  std::vector<std::string> stored;
  // The engine orders segments by size, largest first (equal sizes in no set order): each
  // commit is one smaller than the one before, so segment order is commit order.
  size_t made = 0;
  for (int segment = 0; segment < 3; ++segment) {
    std::vector<std::string> part;
    for (int i = 0; i < 10 - segment; ++i) {
      part.push_back("/data/s" + std::to_string(segment) + "/d" + std::to_string(i) + "/" +
                     cycle[made++ % cycle.size()]);
    }
    index(part);
    stored.insert(stored.end(), part.begin(), part.end());
  }
  // The engine ranks the names holding both words first, each group in commit order; the hits
  // are those by name score, stable.
  const auto both = [](std::string_view name) {
    return name.find("final") != std::string_view::npos && name.find("report") != std::string_view::npos;
  };
  std::vector<std::string> engine_order;
  for (bool want_both : {true, false}) {
    for (const std::string& path : stored) {
      if (both(last_component(path)) == want_both) engine_order.push_back(path);
    }
  }
  std::stable_sort(engine_order.begin(), engine_order.end(), [](const std::string& a, const std::string& b) {
    return score_name_match("report final", last_component(a)) > score_name_match("report final", last_component(b));
  });
  for (uint64_t limit : {1u, 3u, 5u, 9u, 16u, 100u}) {
    std::vector<std::string> want(engine_order.begin(),
                                  engine_order.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(limit, engine_order.size())));
    EXPECT_EQ(paths(run("report final", options(limit, false, false, 0.0f))), want) << limit;
  }
}

// A hit that cannot be among the best kept ones is not scored to the end: at every limit the
// answer is the first hits of the answer no limit cuts, over varied names (many of equal score)
// and typed queries, on the first query of a searcher and on the ones after it.
TEST_F(IndexQueryTest, LimitedAnswersBeginTheUnlimitedOnes) {
  const char* const words[] = {"holiday", "photo", "backup", "zip", "budget", "report", "invoice",
                               "pho",     "b",     "2024",   "hol", "photos", "ärger",  "bakup"};
  const char* const seps[] = {"_", " ", "-", "."};
  std::vector<std::string> stored;
  uint32_t seed = 11;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Enough that each of the scoring's runs of candidates holds more hits than the middle limits.
  for (int i = 0; i < 8000; ++i) {
    std::string name;
    for (uint32_t w = 0, count = 1 + next(3); w < count; ++w) {
      if (w > 0) name += seps[next(4)];
      name += words[next(14)];
    }
    if (next(4) == 0) name[next(static_cast<uint32_t>(name.size()))] = 'q';
    stored.push_back("/data/d" + std::to_string(i % 7) + "/" + name + (next(5) == 0 ? "/" : ""));
  }
  index(stored);
  for (const char* query : {"holiday pho", "backup z", "b", "invoce", "photo holiday 2024", "hol", "ärger b"}) {
    for (bool typo : {true, false}) {
      const std::vector<GlobalSearchHit> all = run(query, options(100'000, false, typo));
      for (uint64_t limit : {1u, 5u, 40u, 120u}) {
        SCOPED_TRACE(std::string(query) + " " + std::to_string(limit) + (typo ? " typo" : ""));
        const auto cut = static_cast<std::ptrdiff_t>(std::min<uint64_t>(limit, all.size()));
        const std::vector<GlobalSearchHit> want(all.begin(), all.begin() + cut);
        EXPECT_EQ(serialize_global_search_hits(run(query, options(limit, false, typo))),
                  serialize_global_search_hits(want));
      }
      EXPECT_GT(all.size(), 40u);
    }
  }
}

TEST_F(IndexQueryTest, TypoToleranceWidensTheCandidates) {
  index({"/data/report", "/data/other"});
  // A swap is one edit for the engine: "reprot" reaches "report" at distance 1.
  EXPECT_EQ(names(run("reprot", options(10))), std::vector<std::string>{"report"});
  // Two substitutions need typo tolerance.
  EXPECT_TRUE(run("ropert", options(10)).empty());
  EXPECT_EQ(names(run("ropert", options(10, false, true))), std::vector<std::string>{"report"});
}

// The second query reads the facts the first one kept; a reloaded searcher's new documents are
// read, not answered from the facts of the one before.
TEST_F(IndexQueryTest, RepeatedQueriesAnswerAlikeAndFollowAReload) {
  index({"/data/report.txt", "/data/reports/", "/node_modules/report", "/data/repart.md"});
  const std::vector<GlobalSearchHit> first = run("report", options(10));
  ASSERT_EQ(names(first), (std::vector<std::string>{"reports", "report.txt", "repart.md"}));
  const std::vector<GlobalSearchHit> again = run("report", options(10));
  EXPECT_EQ(serialize_global_search_hits(again), serialize_global_search_hits(first));
  EXPECT_EQ(names(run("reports", options(10, false, false, 0.0f))), (std::vector<std::string>{"reports", "report.txt"}));

  index({"/data/Report"});
  ASSERT_TRUE(state_.handles().reader->reload());
  const std::vector<GlobalSearchHit> reloaded = run("report", options(10));
  ASSERT_EQ(names(reloaded), (std::vector<std::string>{"Report", "reports", "report.txt", "repart.md"}));
  EXPECT_EQ(reloaded[0].score, 1.0f);
  EXPECT_TRUE(reloaded[0].is_file);
}

// Answers asked again come from the kept ones (answer_cache.hpp): each equals the answer a fresh
// state gives, for every option that changes it, and an index told of new entries answers anew.
TEST_F(IndexQueryTest, KeptAnswersAreTheAnswers) {
  index({"/data/report.txt", "/data/reports/", "/data/Report", "/data/repart.md", "/data/rep", "/data/ropert.pdf"});
  const std::vector<GlobalSearchQueryOptions> asked{options(10), options(2), options(10, true), options(10, false, true),
                                                    options(10, false, false, 0.0f)};
  auto folders_only = options(10);
  folders_only.include_files = false;
  std::vector<GlobalSearchQueryOptions> all = asked;
  all.push_back(folders_only);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::string_view q : {"report", "Report", "rep"}) {
      for (const GlobalSearchQueryOptions& o : all) {
        GlobalSearchState fresh;
        auto alone = run_global_search_query(fresh, app_, q, o, fixture::kFast);
        ASSERT_TRUE(alone) << alone.error().message;
        EXPECT_EQ(serialize_global_search_hits(run(q, o)), serialize_global_search_hits(*alone)) << q << " pass " << pass;
      }
    }
  }
  EXPECT_GT(state_.answers().size(), 0u);
  index({"/data/report"});
  ASSERT_TRUE(state_.handles().reader->reload());
  const std::vector<std::string> after = paths(run("report", options(10)));
  EXPECT_NE(std::find(after.begin(), after.end(), "/data/report"), after.end());
}

// The answers warmed in the background are the answers a fresh state gives, kept before they are
// asked; a changed index is warmed again.
TEST_F(IndexQueryTest, WarmedAnswersAreTheAnswers) {
  index({"/data/budget.ods", "/data/b", "/data/bu/", "/data/report.txt", "/data/7 notes", "/data/x.zip", "/data/ab"});
  const GlobalSearchQueryOptions window = options(40, false, true);
  start_answer_warming(state_, app_, window);
  state_.warmer().wait_until_warm();  // no index installed: nothing kept
  EXPECT_EQ(state_.answers().size(), 0u);
  run("report", options(10));  // installs the live index, which is then warmed
  state_.warmer().wait_until_warm();
  std::vector<std::string> texts = warmed_search_texts();
  ASSERT_EQ(texts.size(), 36u);
  const std::vector<std::string> pairs =
      frequent_name_beginnings(*state_.handles().reader->searcher(), *state_.handles().fields, kWarmedBeginnings);
  // Terms: budget ods b bu report txt 7 notes x zip ab; "bu" begins two names.
  EXPECT_EQ(pairs, (std::vector<std::string>{"bu", "ab", "no", "od", "re", "tx", "zi"}));
  texts.insert(texts.end(), pairs.begin(), pairs.end());
  EXPECT_EQ(state_.answers().size(), texts.size() + 1);
  auto all_alike = [&](std::string_view label) {
    for (const std::string& q : texts) {
      GlobalSearchState fresh;
      auto alone = run_global_search_query(fresh, app_, q, window, fixture::kFast);
      ASSERT_TRUE(alone) << alone.error().message;
      EXPECT_EQ(serialize_global_search_hits(run(q, window)), serialize_global_search_hits(*alone)) << q << label;
    }
  };
  all_alike("");
  EXPECT_EQ(names(run("b", window)), (std::vector<std::string>{"b", "bu"}));


  index({"/data/bb", "/data/r"});
  ASSERT_TRUE(state_.handles().reader->reload());
  state_.warmer().wake();
  state_.warmer().wait_until_warm();
  EXPECT_EQ(state_.answers().size(), texts.size() + 1);  // and "bb"
  EXPECT_EQ(frequent_name_beginnings(*state_.handles().reader->searcher(), *state_.handles().fields, 3),
            (std::vector<std::string>{"bu", "ab", "bb"}));
  texts.push_back("bb");
  all_alike(" after a change");
}

// Warming collects an index of several segments one segment at a time (so a real query can cut
// it between two): its answers are still those of a lone query, ties across segments and the
// candidate order included, and a real query asked while it runs is answered as usual.
TEST_F(IndexQueryTest, WarmedAnswersOverSegmentsAreTheAnswers) {
  const std::vector<std::string> cycle{"budget.ods", "bu", "b report.txt", "abc", "bus.md", "b_b.zip", "rebut"};
  size_t made = 0;
  for (int segment = 0; segment < 3; ++segment) {
    std::vector<std::string> part;
    for (int i = 0; i < 9 - 2 * segment; ++i) {
      part.push_back("/data/s" + std::to_string(segment) + "/d" + std::to_string(i) + "/" + cycle[made++ % cycle.size()]);
    }
    index(part);
  }
  const GlobalSearchQueryOptions window = options(5, false, true);
  start_answer_warming(state_, app_, window);
  const std::vector<GlobalSearchHit> asked = run("bu", window);  // installs the index; warming starts
  state_.warmer().wait_until_warm();
  ASSERT_EQ(state_.handles().reader->searcher()->segment_readers().size(), 3u);
  for (const std::string q : {"b", "bu", "a", "bus", "budg"}) {
    GlobalSearchState fresh;
    auto alone = run_global_search_query(fresh, app_, q, window, fixture::kFast);
    ASSERT_TRUE(alone) << alone.error().message;
    ASSERT_FALSE(alone->empty()) << q;
    EXPECT_EQ(serialize_global_search_hits(run(q, window)), serialize_global_search_hits(*alone)) << q;
  }
  EXPECT_EQ(serialize_global_search_hits(asked), serialize_global_search_hits(run("bu", window)));
  // Only five of the seven "b" names fit: which ones is the engine's order across segments.
  EXPECT_EQ(run("b", window).size(), 5u);
  // Asked afresh with the facts kept, the segments are collected at once: the same answers, also
  // where the hit limit cuts between equal scores.
  for (uint64_t limit : {5u, 3u, 1u}) {
    GlobalSearchQueryOptions o = window;
    o.limit = limit;
    for (const std::string q : {"b", "bu", "a", "bus", "budg", "re"}) {
      GlobalSearchState fresh;
      auto alone = run_global_search_query(fresh, app_, q, o, fixture::kFast);
      ASSERT_TRUE(alone) << alone.error().message;
      state_.answers().clear();
      EXPECT_EQ(serialize_global_search_hits(run(q, o)), serialize_global_search_hits(*alone)) << q << " " << limit;
    }
  }
}

TEST_F(IndexQueryTest, NonAsciiNamesAndQueryWordsAgree) {
  index({"/data/Ärger.txt", "/data/Ähnlich.txt", "/data/ΟΔΟΣ"});
  EXPECT_EQ(names(run("ärger", options(10, true))), std::vector<std::string>{"Ärger.txt"});
  // The tokenizer lower-cases each character alone (Σ is always σ); a final-sigma rule applied to
  // the query's terms would miss the name's term.
  EXPECT_EQ(names(run("ΟΔΟΣ", options(10, true))), std::vector<std::string>{"ΟΔΟΣ"});
  EXPECT_EQ(names(run("ÄRGER", options(10, true))), std::vector<std::string>{"Ärger.txt"});
  EXPECT_EQ(names(run("ÄRGER", options(10))), std::vector<std::string>{"Ärger.txt"});
}

TEST_F(IndexQueryTest, RootsSkipListCommitAndBlankQuery) {
  std::vector<std::string> stored;
  for (char drive : {'C', 'D'}) {
    for (int i = 0; i < 6; ++i) stored.push_back(std::string(1, drive) + ":/docs/report_" + std::to_string(i) + ".txt");
  }
  stored.push_back("/proj/node_modules/report.txt");
  stored.push_back("/$Recycle.Bin/report.txt");
  stored.push_back("/home/report_x.txt");
  index(stored);

  // Five per drive root, and "/" is a root of its own.
  std::vector<GlobalSearchHit> hits = run("report", options(5));
  EXPECT_EQ(hits.size(), 11u);
  for (const auto& h : hits) {
    EXPECT_FALSE(h.path.find("node_modules") != std::string::npos || h.path.starts_with("/$Recycle.Bin")) << h.path;
  }
  EXPECT_EQ(std::count_if(hits.begin(), hits.end(), [](const auto& h) { return h.path.starts_with("C:/"); }), 5);
  EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.score > b.score; }));

  // A blank query lists every document (AllQuery), each name scoring 0.95, up to `limit` per root.
  hits = run(" \t\u3000", options(2));
  EXPECT_EQ(paths(hits), (std::vector<std::string>{"C:/docs/report_0.txt", "C:/docs/report_1.txt",
                                                   "D:/docs/report_0.txt", "D:/docs/report_1.txt",
                                                   "/home/report_x.txt"}));
  for (const auto& h : hits) EXPECT_EQ(h.score, 0.95f);

  // While a scan commits the answer is empty, though the index is there.
  state_.update_status([](GlobalSearchStatus& s) { s.is_committing = true; });
  EXPECT_TRUE(run("report", options(5)).empty());
  state_.update_status([](GlobalSearchStatus& s) { s.is_committing = false; });
  EXPECT_EQ(run("report", options(5)).size(), 11u);
}

TEST_F(IndexQueryTest, ExtensionsOfFilesAndFolders) {
  index({"/data/backup.2023/", "/data/.gitignore", "/data/archive.tar.GZ", "/data/notes.", "/data/plain/"});
  std::map<std::string, std::optional<std::string>> ext;
  for (const auto& h : run("", options(10))) ext[h.name] = h.ext;
  EXPECT_EQ(ext, (std::map<std::string, std::optional<std::string>>{{"backup.2023", "2023"},
                                                                     {".gitignore", std::nullopt},
                                                                     {"archive.tar.GZ", "gz"},
                                                                     {"notes.", ""},
                                                                     {"plain", std::nullopt}}));
}

TEST_F(IndexQueryTest, OpensAndInstallsTheLiveIndexWhenTheStateHasNone) {
  index({"/data/report.txt"});
  ASSERT_EQ(run("report", options(5)).size(), 1u);
  ASSERT_TRUE(state_.handles().reader) << "the opened index was installed";
  ASSERT_TRUE(state_.handles().fields);
  // Installed handles are used as they are: their reader is not reloaded by a query.
  index({"/data/report2.txt"});
  EXPECT_EQ(run("report", options(5)).size(), 1u);
  // Handles without fields are replaced by freshly opened ones.
  state_.handles().fields.reset();
  EXPECT_EQ(run("report", options(5)).size(), 2u);
}

TEST_F(IndexQueryTest, LongQueriesAreRefusedBeforeTheIndex) {
  index({"/data/alpha beta gamma delta epsilon zeta eta theta.txt"});
  const std::string too_long = "Search query is too long: at most 8 words and 255 characters";
  std::string pasted;
  for (int i = 0; i < 400; ++i) pasted += "com.example.module" + std::to_string(i) + ".v2 ";
  struct Case {
    std::string query;
    bool refused;
  };
  const Case cases[] = {
      {"alpha beta gamma delta epsilon zeta eta theta", false},
      {"  alpha.beta-gamma_delta epsilon zeta eta theta\t", false},
      {"alpha beta gamma delta epsilon zeta eta theta iota", true},
      {"a.b.c.d.e.f.g.h.i", true},
      {std::string(255, 'x'), false},
      {" " + std::string(255, 'x') + " ", false},
      {std::string(256, 'x'), true},
      {std::string(85, 'x') + std::string(170, 'e') + "\xC3\xA9", true},  // 256 characters
      {std::string(254, 'x') + "\xC3\xA9", false},  // 255 characters in 256 bytes
      {std::string(1001, 'x'), true},  // the engine's own limit is 1,000 characters
      {pasted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 60));
    for (bool exact : {false, true}) {
      auto hits = run_global_search_query(state_, app_, c.query, options(10, exact, true), fixture::kFast);
      if (c.refused) {
        ASSERT_FALSE(hits);
        EXPECT_EQ(hits.error().message, too_long);
      } else {
        EXPECT_TRUE(hits) << hits.error().message;
      }
    }
  }
}

// The kept candidates are those a stable sort by score of each root's group, cut to the limit,
// and a stable sort of the whole give, with scores that tie often.
TEST(LimitHitsPerRoot, KeepsWhatStableSortsKeep) {
  for (uint32_t roots : {1u, 3u}) {
    std::vector<ScoredCandidate> scored;
    uint32_t seed = 11;
    for (size_t i = 0; i < 5000; ++i) {
      seed = seed * 1103515245u + 12345u;
      const float score = 0.5f + static_cast<float>((seed >> 8) % 7) * 0.05f;
      scored.push_back({score, (seed >> 20) % roots, i});
    }
    for (uint64_t limit : {0u, 1u, 300u, 4999u, 6000u}) {
      // Groups in the order their roots first appear.
      std::vector<uint32_t> order;
      for (const ScoredCandidate& c : scored) {
        if (std::find(order.begin(), order.end(), c.root) == order.end()) order.push_back(c.root);
      }
      std::vector<ScoredCandidate> want;
      for (uint32_t root : order) {
        std::vector<ScoredCandidate> group;
        for (const ScoredCandidate& c : scored) {
          if (c.root == root) group.push_back(c);
        }
        std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        if (group.size() > limit) group.resize(limit);
        want.insert(want.end(), group.begin(), group.end());
      }
      std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
      const std::vector<ScoredCandidate> got = limit_hits_per_root(scored, limit);
      ASSERT_EQ(got.size(), want.size()) << roots << " " << limit;
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].index, want[k].index) << roots << " " << limit << " " << k;
        ASSERT_EQ(got[k].score, want[k].score);
      }
    }
  }
}

TEST(NameQuery, ClausesFollowTheWords) {
  const GlobalSearchFields fields;
  auto term = [](std::string_view text) { return "Term(field=1, type=Str, \"" + std::string(text) + "\")"; };
  auto fuzzy = [&](std::string_view text, int distance) {
    return "(Should, FuzzyTermQuery { term: " + term(text) + ", distance: " + std::to_string(distance) +
           ", transposition_cost_one: true, prefix: false })";
  };
  EXPECT_EQ(build_name_query(fields, "My-File.txt", false, false)->debug(),
            "BooleanQuery { subqueries: [" + fuzzy("my", 1) + ", " + fuzzy("file", 1) + ", " + fuzzy("txt", 1) + ", " +
                fuzzy("my-file.txt", 1) + "], minimum_number_should_match: 1 }");
  EXPECT_EQ(build_name_query(fields, "a b", false, true)->debug(),
            "BooleanQuery { subqueries: [" + fuzzy("a", 2) + ", " + fuzzy("b", 2) + "], minimum_number_should_match: 1 }");
  EXPECT_EQ(build_name_query(fields, " Report ", true, false)->debug(), "TermQuery(" + term("report") + ")");
  EXPECT_EQ(build_name_query(fields, "annual report", true, false)->debug(),
            "BooleanQuery { subqueries: [(Must, TermQuery(" + term("annual") + ")), (Must, TermQuery(" +
                term("report") + "))], minimum_number_should_match: 0 }");
  EXPECT_EQ(build_name_query(fields, " \t", false, false)->debug(), "AllQuery");
  EXPECT_EQ(build_name_query(fields, "-._", true, false)->debug(), "AllQuery");
}

TEST(NameQuery, ExactWordsThresholdsAndExtensions) {
  EXPECT_TRUE(query_terms_all_in_name("annual report", "Annual_Report.pdf"));
  EXPECT_FALSE(query_terms_all_in_name("annual report", "annual-reports.pdf"));
  EXPECT_TRUE(query_terms_all_in_name("report report", "x.report"));
  EXPECT_TRUE(query_terms_all_in_name(" - ", "anything"));
  EXPECT_FALSE(query_terms_all_in_name("x", "._"));

  const std::pair<const char*, float> thresholds[] = {
      {"", 0.5f}, {"rep", 0.9f}, {"é", 0.9f}, {"report", 0.65f}, {"reports24", 0.55f}, {"quarterly report", 0.5f}};
  for (auto [q, t] : thresholds) EXPECT_EQ(default_score_threshold(q), t) << q;

  GlobalSearchHit hit;
  hit.name = "a\"b";
  hit.path = "C:/x/a\"b";
  hit.size = 18446744073709551615u;
  hit.is_dir = true;
  hit.score = 0.98f;
  const GlobalSearchHit hits[] = {hit};
  EXPECT_EQ(serialize_global_search_hits(hits),
            R"([{"name":"a\"b","ext":null,"path":"C:/x/a\"b","size":18446744073709551615,"item_count":null,)"
            R"("modified_time":0,"accessed_time":0,"created_time":0,"mime":null,"is_file":false,"is_dir":true,)"
            R"("is_symlink":false,"is_hidden":false,"score":0.98}])");
}

class PathQueryTest : public ::testing::Test {
 protected:
  std::vector<GlobalSearchHit> run(std::vector<std::string> given, std::string_view query,
                                   const GlobalSearchQueryOptions& o) {
    return run_global_search_path_query(given, query, o);
  }
  testing::TempDir dir_;  // no skip list here: the path-list query takes paths as given
};

TEST_F(PathQueryTest, HitFromDisk) {
  const std::string file = dir_ / "Data/Report.PDF";
  testing::write_file(file, "12345");
  std::vector<GlobalSearchHit> hits = run({file}, "report", options(10));
  ASSERT_EQ(hits.size(), 1u);
  const GlobalSearchHit& h = hits[0];
  EXPECT_EQ(h.name, "Report.PDF");
  EXPECT_EQ(h.ext, "pdf");
  EXPECT_EQ(h.path, file);
  EXPECT_TRUE(h.is_file);
  EXPECT_FALSE(h.is_dir);
  EXPECT_EQ(h.size, 5u);
  EXPECT_EQ(score_json_text(h.score), "0.98");
  auto written = fs::last_write_time(file);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::file_clock::to_sys(written).time_since_epoch())
                .count();
  EXPECT_EQ(h.modified_time, static_cast<uint64_t>(ms));
  EXPECT_GT(h.accessed_time, 0u);
  EXPECT_FALSE(h.is_hidden);

  // "repor" has 5 bytes: its threshold stays 0.65 though the options ask for 0.99 (score 0.975).
  EXPECT_EQ(run({file}, "repor", options(10, false, false, 0.99f)).size(), 1u);
  GlobalSearchQueryOptions folders = options(10);
  folders.include_files = false;
  EXPECT_TRUE(run({file}, "report", folders).empty());
}

TEST_F(PathQueryTest, LimitOrderAndDroppedPaths) {
  // report.txt, reportx.txt, ... : longer names score lower.
  std::vector<std::string> given;
  for (int k : {4, 0, 9, 2, 7, 1, 5, 3, 8, 6}) {
    given.push_back(dir_ / ("report" + std::string(k, 'x') + ".txt"));
    testing::write_file(given.back(), "x");
  }
  EXPECT_EQ(names(run(given, "report", options(3))),
            (std::vector<std::string>{"report.txt", "reportx.txt", "reportxx.txt"}));
  EXPECT_TRUE(run(given, "report", options(0)).empty());
  EXPECT_TRUE(run({}, "report", options(3)).empty());

  // Equal scores keep the given order; a path given twice is two hits.
  testing::write_file(dir_ / "b/report.txt", "x");
  testing::write_file(dir_ / "a/report.txt", "x");
  EXPECT_EQ(paths(run({dir_ / "b/report.txt", dir_ / "a/report.txt", dir_ / "b/report.txt"}, "report", options(5))),
            (std::vector<std::string>{dir_ / "b/report.txt", dir_ / "a/report.txt", dir_ / "b/report.txt"}));

  // A deleted path, the root, a path ending in ".." and an empty path are left out.
  fs::remove(given[1]);
  EXPECT_EQ(run({given[1], "/", dir_ / "a/..", ""}, "", options(10)).size(), 0u);
}

// Records the paths whose metadata is read.
class MetadataSpy : public platform::ForwardingFileSystem {
 public:
  MetadataSpy() : ForwardingFileSystem(platform::fs()) {}
  platform::SysResult<platform::FileMetadata> metadata(std::string_view path, platform::Follow follow) override {
    std::lock_guard lock(mu_);
    read_.emplace_back(path);
    return ForwardingFileSystem::metadata(path, follow);
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mu_);
    return read_;
  }

 private:
  std::mutex mu_;  // guards read_
  std::vector<std::string> read_;
};

TEST_F(PathQueryTest, NamesAreScoredBeforeTheDiskIsRead) {
  testing::write_file(dir_ / "report.txt", "x");
  testing::write_file(dir_ / "holiday.jpg", "x");
  MetadataSpy spy;
  platform::ScopedFileSystem scoped(spy);
  EXPECT_EQ(run({dir_ / "holiday.jpg", dir_ / "report.txt"}, "report", options(10, true)).size(), 1u);
  for (const std::string& path : spy.read()) EXPECT_EQ(path, dir_ / "report.txt");
  EXPECT_FALSE(spy.read().empty());
}

TEST_F(PathQueryTest, LinksHiddenEntriesAndFolders) {
  fs::create_directories(dir_ / "reports");
  fs::create_directory_symlink(dir_ / "reports", dir_ / "reports-link");
  fs::create_symlink(dir_ / "missing", dir_ / "reports-broken");
  testing::write_file(dir_ / ".reports", "x");
  std::vector<GlobalSearchHit> hits =
      run({dir_ / "reports-link", dir_ / "reports-broken", dir_ / ".reports", dir_ / "reports"}, "reports", options(10));
  ASSERT_EQ(paths(hits), (std::vector<std::string>{dir_ / "reports", dir_ / "reports-link", dir_ / ".reports"}));
  EXPECT_TRUE(hits[0].is_dir);
  EXPECT_EQ(hits[0].size, 0u);
  EXPECT_TRUE(hits[1].is_dir) << "the link's target decides";
  EXPECT_FALSE(hits[1].is_symlink);
  EXPECT_FALSE(hits[1].is_file);
  EXPECT_TRUE(hits[2].is_hidden);
  EXPECT_EQ(hits[2].ext, std::nullopt) << "a leading '.' is no extension";
  EXPECT_FALSE(path_is_hidden(dir_ / "reports"));
  EXPECT_FALSE(path_is_hidden(dir_ / ".missing"));
}

}  // namespace
}  // namespace nolvo::global_search
