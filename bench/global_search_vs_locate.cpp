// Global search against plocate on one generated tree: the full scan against
// `updatedb -l 0 -U ROOT -o DB`, and 20 typical queries through run_global_search_query (limit 100
// per root, warm index) against `locate -d DB WORDS` (its output to /dev/null). Every answer of
// ours is checked against a direct evaluation: the engine's candidates fetched one by one, scored,
// filtered, grouped and sorted in the plainest way; hit count and every hit (path, name, score,
// order) must agree. Prints each query's medians and ratio, the median ratio and the load.
//
//   global_search_vs_locate WORK_FOLDER [QUERY_ROUNDS] [SCAN_RUNS]
//
// Writes only under WORK_FOLDER, which must lie outside every folder on the scan's fixed skip
// list (so not in /tmp). The tree (about 336,000 entries) is made there once and kept; the index
// and plocate's database are removed at the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/scoped_folder.hpp"
#include "obrinda/obrinda.hpp"
#include "src/global_search/commands.hpp"
#include "src/global_search/internal/ignore.hpp"
#include "src/global_search/internal/index_dirs.hpp"
#include "src/global_search/internal/scoring.hpp"
#include "src/global_search/internal/state.hpp"
#include "src/global_search/query.hpp"
#include "src/global_search/scan.hpp"
#include "bench/full_scan.hpp"
#include "bench/tree_files.hpp"

// Makes the tree, rebuilds and times the index and plocate's database once per scan round, then
// sends the fixed queries to both. The queries read what the last scan round left in the app
// folder and the database, so the scan section must come first. For one query, the answer of
// run_global_search_query is compared with direct_answer before the timed rounds begin, and
// medians of those rounds go into a row for the final table. The exit status is 0 when the answers
// agree, 3 when one differs, 1 when a step fails and 2 without a usable work folder.
extern char** environ;

namespace {

using nolvo::bench::touch;

namespace fs = std::filesystem;
namespace gs = nolvo::global_search;
namespace ob = obrinda;
using Clock = std::chrono::steady_clock;

// Punctuated entries follow the shapes file_name makes: "summary_2024" its case 0, "invoice-2022"
// its case 2, "config.json" its case 3. The misspelt ones swap two letters of a word in kWords, a
// spelling the generator does not produce, so locate finds no generated name for them.
const char* const kQueries[] = {
    // one word
    "report", "invoice", "backup", "photo", "notes",
    // two words
    "budget 2023", "scan 2021", "meeting notes", "project plan", "tax return",
    // dotted or underscored
    "config.json", "summary_2024", "invoice-2022", "readme.md",
    // short, typo, longer
    "rep", "reprot", "invocie", "budgte", "quarterly report 2023", "holiday photos"};

const char* const kWords[] = {"report",   "invoice", "backup",  "budget",  "scan",    "summary",   "config",
                              "photo",    "notes",   "draft",   "meeting", "project", "plan",      "holiday",
                              "letter",   "contract", "receipt", "statement", "schedule", "readme", "data",
                              "export",   "image",   "video",   "music",   "log",     "test",      "build",
                              "release",  "archive", "quarterly", "annual", "tax",     "return",    "photos"};
const char* const kExts[] = {"pdf", "docx", "txt", "json", "jpg", "png", "xlsx", "md", "log", "csv", "zip"};
constexpr size_t kWordCount = std::size(kWords);
constexpr size_t kExtCount = std::size(kExts);

std::string word(std::mt19937_64& rng) { return kWords[rng() % kWordCount]; }
// Gives 2018 to 2025, so the years asked for in kQueries (2021 to 2024) do occur in the tree.
std::string year(std::mt19937_64& rng) { return std::to_string(2018 + rng() % 8); }

// The first four shapes carry i, which keeps them apart within a folder even when the same word is
// drawn twice; the IMG_ shape relies on its random number instead.
std::string file_name(std::mt19937_64& rng, int i) {
  const std::string ext = kExts[rng() % kExtCount];
  switch (rng() % 5) {
    case 0: return word(rng) + "_" + year(rng) + "_" + std::to_string(i) + "." + ext;
    case 1: return word(rng) + " " + word(rng) + " " + std::to_string(i) + "." + ext;
    case 2: return word(rng) + "-" + year(rng) + "-" + std::to_string(i) + "." + ext;
    // Puts the extension in the middle, as in "config.json.12", which gives the dotted queries
    // something to match.
    case 3: return word(rng) + "." + ext + "." + std::to_string(i);
    default: return "IMG_" + std::to_string(rng() % 100000) + "." + ext;
  }
}

// 16 folders of 300 folders of 70 files: 336,016 entries below the root.
void make_tree(const fs::path& root) {
  // The marker lies beside the root, as "tree.complete", so it is neither scanned nor counted as
  // an entry of the tree.
  const fs::path done = root.string() + ".complete";
  if (fs::exists(done)) return;
  // Without the marker, whatever is there comes from a run that was cut short, so it is cleared
  // before building.
  fs::remove_all(root);
  // A fixed seed makes a rebuilt tree get the same names, which keeps hit counts comparable
  // between runs.
  std::mt19937_64 rng(87);
  for (int a = 0; a < 16; ++a) {
    // The number at the end keeps the folders distinct, since 16 draws from 35 words can repeat
    // one.
    const fs::path top = root / (word(rng) + " " + std::to_string(a));
    fs::create_directories(top);
    for (int b = 0; b < 300; ++b) {
      const fs::path dir = top / (word(rng) + " " + year(rng) + " " + std::to_string(b));
      fs::create_directory(dir);
      for (int i = 0; i < 70; ++i) touch((dir / file_name(rng, i)).string());
    }
  }
  // Must stay the last step: the marker vouches for a complete tree, and later runs skip the build
  // on its word alone.
  touch(done.string());
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: for 20 ratios, index 10, the 11th smallest. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs argv with stdout to `out_file` (or /dev/null); the exit status.
int run_process(const std::vector<std::string>& args, const char* out_file = "/dev/null") {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn; the cast is there because
  // posix_spawnp wants char* elements.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Redirects descriptor 1 alone, so error messages of the child still reach the terminal.
  // Truncating means a reused output file holds just the latest run's lines.
  posix_spawn_file_actions_addopen(&actions, 1, out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number rather than setting a negative result, so anything but 0
  // means that no child needs waiting for.
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    // A missing space gives npos, which min turns into the text's end. For "budget 2023", j is 6
    // and then 11, giving "budget" and "2023"; i becomes 12 and the loop ends. Two spaces in a row
    // give j == i, and no empty word is added.
    const size_t j = std::min(text.find(' ', i), text.size());
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// A missing field, a failed decode and a value that is not a string all give nullopt, on which
// direct_answer skips the candidate. The text is copied, so the result does not depend on doc.
std::optional<std::string> stored_text(const ob::schema::document::CompactDocument& doc, uint32_t field) {
  auto ref = doc.find_field(static_cast<uint16_t>(field));
  if (!ref) return std::nullopt;
  auto value = doc.decode(*ref);
  if (!value || value->type != ob::schema::document::NodeType::kString) return std::nullopt;
  return std::string(value->text);
}

struct PlainHit {
  std::string path;
  std::string name;
  float score;
};

// The query evaluated directly, one candidate after the other.
std::vector<PlainHit> direct_answer(const gs::SearchIndexHandles& handles, const std::string& query,
                                    const gs::GlobalSearchQueryOptions& options, size_t& candidate_count) {
  // The search and the document reads below share this searcher, because the addresses it returns
  // are looked up in it again.
  const auto searcher = handles.reader->searcher();
  auto engine_query = gs::build_name_query(handles.fields, query, options.exact_match, options.typo_tolerance);
  auto candidates = ob::reader::run_search_with_collector(*searcher, *engine_query,
                                                          ob::collector::check_top_k_limit(gs::kQueryCandidateLimit),
                                                          ob::query::ScoringContext::enabled(*searcher));
  // Ends the whole benchmark through main's handler, since without a reference answer the
  // comparison would mean nothing.
  if (!candidates) throw std::runtime_error("the direct evaluation's search failed");
  // Counted before any filter, so the table's candidates column can be far larger than its hits
  // column.
  candidate_count = candidates->size();
  // The engine query above is built from the text as given, while scoring, the default threshold
  // and the exact-match test use this normalized form.
  const std::string q = gs::normalize_search_query(query);
  const float threshold = options.min_score_threshold.value_or(gs::default_score_threshold(q));
  const gs::IgnoreMatcher ignore = gs::build_ignore_matcher_with_fixed({});
  std::vector<std::string> roots;
  std::unordered_map<std::string, std::vector<PlainHit>> groups;
  for (const auto& [engine_score, address] : *candidates) {
    auto doc = searcher->doc(address);
    if (!doc) continue;
    auto path = stored_text(*doc, handles.fields.path);
    auto name = stored_text(*doc, handles.fields.name);
    if (!path || !name || gs::matches_ignored_path(ignore, *path)) continue;
    if (options.exact_match && !gs::query_terms_all_in_name(q, *name)) continue;
    const float score = gs::score_name_match(q, *name);
    // A score equal to the threshold is kept.
    if (threshold > score) continue;
    // A document without the field counts as not having the flag, just like one whose value is not
    // 1.
    auto flag = [&](uint32_t field) {
      auto ref = doc->find_field(static_cast<uint16_t>(field));
      return ref && ob::reader::value_as_u64(*doc, *ref) == 1u;
    };
    if (!((flag(handles.fields.is_file) && options.include_files) ||
          (flag(handles.fields.is_dir) && options.include_directories)))
      continue;
    const std::string root = gs::search_path_root(*path);
    // Remembers the order in which roots first appear, because an unordered_map has no dependable
    // order and equal scores from different roots are placed by it.
    if (!groups.contains(root)) roots.push_back(root);
    groups[root].push_back({*path, *name, score});
  }
  auto by_score = [](const PlainHit& a, const PlainHit& b) { return a.score > b.score; };
  std::vector<PlainHit> out;
  for (const std::string& root : roots) {
    auto& group = groups[root];
    // The stable sort leaves equal scores in the engine's order, and that decides who survives the
    // cut. With a limit of 2 and scores A 0.9, B 0.8, C 0.8, the group keeps A and B.
    std::stable_sort(group.begin(), group.end(), by_score);
    if (group.size() > options.limit) group.resize(options.limit);
    out.insert(out.end(), group.begin(), group.end());
  }
  // Merges the groups without cutting again, as the limit holds per root: two roots with 150 hits
  // each give 200 in all with a limit of 100.
  std::stable_sort(out.begin(), out.end(), by_score);
  return out;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::optional<fs::path> work_folder = nolvo::bench::work_folder_arg(argc, argv, "global_search_vs_locate WORK_FOLDER [QUERY_ROUNDS] [SCAN_RUNS]");
  if (!work_folder) return 2;
  const fs::path& base = *work_folder;
  // atoi gives 0 for text that is not a number, and max lifts that to 1, so there is at least one
  // sample to take a median of.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  // At least one scan has to run, as the queries need the index and the database it leaves behind.
  const int scan_runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  fs::create_directories(base);
  const fs::path root = base / "tree";
  make_tree(root);
  const fs::path app = base / "app";
  const fs::path db = base / "plocate.db";
  const fs::path locate_out = base / "locate.out";
  // Removed on every way out, after the index (opened below) is closed.
  const nolvo::bench::ScopedFolder app_folder(app.string()), db_file(db.string()), locate_file(locate_out.string());
  // Metadata of every entry read once, so neither side starts with cold inodes.
  run_process({"find", root.string(), "-mindepth", "1", "-printf", "%s\n"});

  // --- scan ---
  std::vector<double> scan_s, updatedb_s;
  uint64_t indexed = 0;
  auto state = std::make_unique<gs::GlobalSearchState>();
  for (int run = 0; run < scan_runs; ++run) {
    // The index lies below this folder, so emptying it makes each round build the index from
    // nothing. This happens before the clock starts.
    fs::remove_all(app);
    fs::create_directories(app);
    state = std::make_unique<gs::GlobalSearchState>();
    const Clock::time_point start = Clock::now();
    if (auto init = gs::init_global_search(*state, app.string(), gs::Timing::standard()); !init) {
      std::fprintf(stderr, "init failed: %s\n", init.error().message.c_str());
      return 1;
    }
    gs::GlobalSearchState& s = *state;
    if (!nolvo::bench::run_full_scan(s, root.string(), app.string(), std::chrono::milliseconds(2))) return 1;
    // Covers opening the index as well as the scan, since the clock was started before
    // init_global_search.
    scan_s.push_back(seconds_since(start));
    indexed = s.status().indexed_item_count;

    const Clock::time_point ustart = Clock::now();
    if (run_process({"updatedb", "-l", "0", "-U", root.string(), "-o", db.string()}) != 0) {
      std::fprintf(stderr, "updatedb failed\n");
      return 1;
    }
    updatedb_s.push_back(seconds_since(ustart));
  }

  // --- queries ---
  std::optional<gs::SearchIndexHandles> handles;
  // A second opening of the index the last scan wrote, used by direct_answer alone; the timed
  // queries go through state.
  if (auto opened = gs::open_or_create_search_index((app / "global-search" / "index").string(), gs::Timing::standard())) {
    handles = std::move(*opened);
  } else {
    std::fprintf(stderr, "open failed: %s\n", opened.error().message.c_str());
    return 1;
  }
  gs::GlobalSearchQueryOptions options;
  options.limit = 100;
  options.include_files = options.include_directories = true;

  // locate_lines is shown for orientation and takes no part in the answer check, since locate
  // matches by other rules.
  struct Row {
    std::string query;
    double ours_ms, peer_ms;
    size_t hits, candidates, locate_lines;
    bool same;
  };
  std::vector<Row> rows;
  bool all_same = true;
  for (const char* query : kQueries) {
    std::vector<std::string> locate_args = {"locate", "-d", db.string()};
    // Separate arguments make plocate look for entries that match all the words; one argument with
    // a space would ask for that exact text.
    for (const std::string& w : split_words(query)) locate_args.push_back(w);
    // Warm-up, answer check and locate's line count.
    auto warm = gs::run_global_search_query(*state, app.string(), query, options, gs::Timing::standard());
    if (!warm) {
      std::fprintf(stderr, "query %s failed: %s\n", query, warm.error().message.c_str());
      return 1;
    }
    size_t candidates = 0;
    const std::vector<PlainHit> expected = direct_answer(*handles, query, options, candidates);
    bool same = warm->size() == expected.size();
    // Testing same first keeps the loop from starting when the sizes differ, so (*warm)[i] stays
    // within bounds.
    for (size_t i = 0; same && i < expected.size(); ++i) {
      const gs::GlobalSearchHit& h = (*warm)[i];
      // Scores are compared exactly, without a tolerance, so a change to how either side computes
      // them shows up here.
      same = h.path == expected[i].path && h.name == expected[i].name && h.score == expected[i].score;
    }
    all_same = all_same && same;
    // The exit status is ignored on purpose: locate also reports failure when nothing matches,
    // which is a valid result here.
    run_process(locate_args, locate_out.c_str());
    size_t lines = 0;
    {
      std::ifstream in(locate_out);
      for (std::string line; std::getline(in, line);) ++lines;
    }
    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
      // Each run answers afresh: an answer kept from the run before would be no query at all.
      state->answers().clear();
      Clock::time_point t = Clock::now();
      auto hits = gs::run_global_search_query(*state, app.string(), query, options, gs::Timing::standard());
      ours.push_back(seconds_since(t) * 1e3);
      t = Clock::now();
      // This time includes starting the locate process and waiting for its end, whereas our query
      // is a call within this process.
      run_process(locate_args);
      peer.push_back(seconds_since(t) * 1e3);
    }
    rows.push_back({query, median(ours), median(peer), warm->size(), candidates, lines, same});
  }

  // The lambda's string lives until printf returns, so c_str() stays valid. If the file cannot be
  // read, the line is just empty.
  std::printf("load: %s", [] {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
  }().c_str());
  std::printf("cpus: %u   tree: %s   indexed documents: %llu   query rounds: %d\n", std::thread::hardware_concurrency(),
              root.c_str(), static_cast<unsigned long long>(indexed), rounds);
  std::printf("scan into the index  ours %7.3f s   updatedb %7.3f s   ratio %5.2f   goal <= 1.5   (median of %d)\n",
              median(scan_s), median(updatedb_s), median(scan_s) / median(updatedb_s), scan_runs);
  std::printf("%-24s %9s %9s %6s %7s %10s %9s %s\n", "query", "ours ms", "locate ms", "ratio", "hits", "candidates",
              "locate", "answer");
  std::vector<double> ratios;
  for (const Row& r : rows) {
    // Below 1 means our query was faster. The summary takes the median of these ratios, unlike the
    // scan line, which divides one median by the other.
    ratios.push_back(r.ours_ms / r.peer_ms);
    std::printf("%-24s %9.2f %9.2f %6.2f %7zu %10zu %9zu %s\n", ("\"" + r.query + "\"").c_str(), r.ours_ms, r.peer_ms,
                r.ours_ms / r.peer_ms, r.hits, r.candidates, r.locate_lines, r.same ? "same" : "DIFFERS");
  }
  std::printf("median ratio of %zu queries: %.2f   goal <= 1.0\n", ratios.size(), median(ratios));
  std::printf("answers: %s\n", all_same ? "all equal to the direct evaluation" : "SOME DIFFER");

  return all_same ? 0 : 3;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
