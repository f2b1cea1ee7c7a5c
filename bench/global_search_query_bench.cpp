// Global search query latency: 1,000,000 generated entries written with the global search schema
// and writer into a temporary application folder, then a fixed query set run through
// run_global_search_query (top 100,000 candidates, re-scored, limit 100 per root) after a
// warm-up pass. Prints the median and 99th percentile per query class; the last classes are the
// longest queries accepted and one refused by the query bounds.
//
//   global_search_query_bench [rounds]   (default 30 rounds per query)
//
// The typing mode times a search as a person types it in the window: a tree of 1,000,000 empty
// files (1,000 folders of 999 files, named as scripts/bench-search-ui names them) is made under
// WORK_FOLDER, scanned into the index, then every prefix of the typed names ("b", "bu", "bud",
// ...) is asked with the window's options (300 hits, typo tolerance) after a warm-up pass.
// Prints the 50th/95th percentiles of the query alone (as first asked: no kept answer) and of the
// query with its JSON reply, of the same query asked again (the kept answer), and a digest of
// every answer (each hit's keys in order) to compare builds. Removes what it made
// unless --keep is given (then a later run reuses the tree and its index).
//
//   global_search_query_bench --typing WORK_FOLDER [rounds] [--keep] [--text T]... [--limit N] [--warm-ms MS]
//   (default 3 rounds; --text: time these texts in place of the typed prefixes; --limit: hits asked
//   in place of 300, the window's first ask being 40; --warm-ms: the answer warming is started as
//   the window starts it, and the first texts are asked MS after, as a person typing at once)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "bench/full_scan.hpp"
#include "bench/scoped_folder.hpp"
#include "bench/generated_entries.hpp"
#include "src/global_search/commands.hpp"
#include "src/global_search/query.hpp"
#include "src/global_search/internal/status.hpp"

namespace {

namespace gs = nolvo::global_search;
using Clock = std::chrono::steady_clock;

constexpr size_t kEntries = 1'000'000;

// 255 characters, the longest word of a query.
const std::string kLongWordText = [] {
  std::string word;
  while (word.size() < 255) word += "holidayreport";
  word.resize(255);
  return word;
}();
const char* const kLongWord = kLongWordText.c_str();
const std::string kPastedText = [] {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "com.example.module" + std::to_string(i) + ".v2 ";
  return text;
}();
const char* const kPasted = kPastedText.c_str();

struct QueryClass {
  const char* label;
  std::vector<const char*> queries;
  bool typo_tolerance = false;
  bool refused = false;  // over the query bounds: the error is the answer
};

const QueryClass kClasses[] = {
    {"exact word", {"invoice", "holiday", "license"}},
    {"one edit", {"invoise", "holliday", "lisence"}},
    {"two edits, typo tolerance", {"imvoise", "hollidya", "licemse"}, true},
    {"several words", {"holiday report final", "draft invoice 2024", "music notes archive"}},
    {"empty", {""}},
    // The longest queries the global search accepts: every word a fuzzy clause at distance 2,
    // every dotted token one more.
    {"8 pasted words, typo tolerance",
     {"lib.core.util.v2 app.main.view.x1", "holiday.report.final.2024 a.b.c.d",
      "invoice holiday license report draft final music notes"},
     true},
    {"255-character word, typo tolerance", {kLongWord}, true},
    {"400 pasted tokens (refused)", {kPasted}, true, true},
};

// Unwinds to main's handler, which removes the working folder on the way.
[[noreturn]] void die(const std::string& message) { throw std::runtime_error(message); }

void write_index(const std::string& app_dir) {
  const gs::Timing& timing = gs::Timing::standard();
  auto opened = gs::open_or_create_search_index(gs::global_search_dir(app_dir) + "/index", timing);
  if (!opened) die(opened.error().message);
  auto writer = gs::create_search_index_writer(*opened->index);
  if (!writer) die(writer.error().message);
  std::mt19937_64 rng(11);
  for (size_t i = 0; i < kEntries; ++i) {
    const nolvo::bench::GeneratedEntry e = nolvo::bench::generate_entry(rng);
    gs::EntryDocumentValues values{e.path, e.name, false, e.modified_time, e.size};
    if (!(*writer)->add_document(gs::entry_document(opened->fields, values))) die("add_document failed");
  }
  if (!(*writer)->commit()) die("commit failed");
}

double percentile(std::vector<double> micros, double p) {
  std::sort(micros.begin(), micros.end());
  return micros[std::min(micros.size() - 1, static_cast<size_t>(p * static_cast<double>(micros.size())))];
}

// --- typing mode ---

namespace fs = std::filesystem;

constexpr size_t kTypedEntries = 1'000'000;
constexpr size_t kFilesPerFolder = 1000;
const char* const kTypedWords[] = {"report",   "budget",  "invoice", "holiday", "photo",   "notes",   "draft",
                                   "summary",  "letter",  "backup",  "quarterly", "project", "meeting", "contract",
                                   "scan",     "recipe",  "travel",  "thesis",  "resume",  "music"};
const char* const kTypedExts[] = {"pdf", "docx", "txt", "jpg", "ods", "md", "png", "zip"};
const char* const kTypedNames[] = {"budget", "quartrly", "invoce", "holiday photo", "reprot",
                                   "summary", "backup zip", "thesis", "recipe", "contrct"};

void touch(const std::string& file) {
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot make " + file + ": " + std::strerror(errno));
  ::close(fd);
}

// The window benchmark's tree: folder d is "<word d>-<d>", its files
// "<word 7d+f>_<word 13f+d>_<f>.<ext f>", 1,000,000 entries in all. Made once per `root`.
void make_typed_tree(const fs::path& root) {
  const fs::path done = root.string() + ".complete";
  if (fs::exists(done)) return;
  fs::remove_all(root);
  constexpr size_t words = std::size(kTypedWords);
  constexpr size_t exts = std::size(kTypedExts);
  size_t made = 0;
  for (size_t d = 0; made < kTypedEntries; ++d) {
    const fs::path dir = root / (std::string(kTypedWords[d % words]) + "-" + std::to_string(d));
    fs::create_directories(dir);
    ++made;
    for (size_t f = 0; f < kFilesPerFolder && made < kTypedEntries; ++f, ++made) {
      touch((dir / (std::string(kTypedWords[(d * 7 + f) % words]) + "_" + kTypedWords[(f * 13 + d) % words] + "_" +
                    std::to_string(f) + "." + kTypedExts[f % exts]))
                .string());
    }
  }
  touch(done.string());
}

// FNV-1a over the answers, to tell two builds' answers apart.
struct Digest {
  uint64_t value = 1469598103934665603ull;
  void add(std::string_view bytes) {
    for (unsigned char c : bytes) value = (value ^ c) * 1099511628211ull;
    value = (value ^ 0xff) * 1099511628211ull;
  }
};

int run_typing(const std::vector<std::string>& args) {
  if (args.empty()) {
    die("usage: global_search_query_bench --typing WORK_FOLDER [rounds] [--keep] [--text T]... [--limit N] "
        "[--warm-ms MS]");
  }
  const fs::path base = fs::absolute(args[0]);
  int rounds = 3;
  bool keep = false;
  std::vector<std::string> only;  // --text T: these texts alone, in place of the typed prefixes
  uint64_t limit = 300;
  int warm_ms = -1;  // not warmed
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--keep") keep = true;
    else if (args[i] == "--text" && i + 1 < args.size()) only.push_back(args[++i]);
    else if (args[i] == "--limit" && i + 1 < args.size()) limit = std::max(1, std::atoi(args[++i].c_str()));
    else if (args[i] == "--warm-ms" && i + 1 < args.size()) warm_ms = std::max(0, std::atoi(args[++i].c_str()));
    else rounds = std::max(1, std::atoi(args[i].c_str()));
  }
  fs::create_directories(base);
  const fs::path root = base / "corpus";
  const fs::path app = base / "app";
  // Removed on every way out; the tree too unless kept.
  const fs::path scanned = app.string() + ".complete";
  const nolvo::bench::ScopedFolder app_folder(keep ? std::string() : app.string());
  const nolvo::bench::ScopedFolder app_mark(keep ? std::string() : scanned.string());
  const nolvo::bench::ScopedFolder tree_folder(keep ? std::string() : root.string());
  const nolvo::bench::ScopedFolder tree_mark(keep ? std::string() : root.string() + ".complete");
  auto start = Clock::now();
  make_typed_tree(root);
  std::printf("tree: %zu entries under %s (%.1f s)\n", kTypedEntries, root.c_str(),
              std::chrono::duration<double>(Clock::now() - start).count());

  const bool rescan = !fs::exists(scanned);
  if (rescan) {
    fs::remove_all(app);
    fs::create_directories(app);
  }
  gs::GlobalSearchState state;
  if (auto init = gs::init_global_search(state, app.string(), gs::Timing::standard()); !init) die(init.error().message);
  if (rescan) {
    start = Clock::now();
    if (!nolvo::bench::run_full_scan(state, root.string(), app.string(), std::chrono::milliseconds(5))) die("scan failed");
    std::printf("scan: %llu indexed (%.1f s)\n", static_cast<unsigned long long>(state.status().indexed_item_count),
                std::chrono::duration<double>(Clock::now() - start).count());
    touch(scanned.string());
  }

  std::vector<std::string> prefixes;
  for (std::string_view name : kTypedNames) {
    for (size_t n = 1; n <= name.size(); ++n) prefixes.emplace_back(name.substr(0, n));
  }
  if (!only.empty()) prefixes = only;
  gs::GlobalSearchQueryOptions options;
  options.limit = limit;
  options.include_files = options.include_directories = true;
  options.typo_tolerance = true;
  if (warm_ms >= 0) {
    // The live index installed first, as a scan leaves it (a text no typed name begins with).
    if (auto hits = gs::run_global_search_query(state, app.string(), "zqzq", options, gs::Timing::standard()); !hits) {
      die(hits.error().message);
    }
    gs::start_answer_warming(state, app.string(), options);
    std::this_thread::sleep_for(std::chrono::milliseconds(warm_ms));
  }
  Digest digest;
  size_t hit_total = 0;
  std::vector<double> cold_ms;  // the warm-up pass: the first queries on a fresh searcher
  for (const std::string& q : prefixes) {  // warm-up, and the answers' digest
    const auto t0 = Clock::now();
    auto hits = gs::run_global_search_query(state, app.string(), q, options, gs::Timing::standard());
    cold_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!hits) die(hits.error().message);
    hit_total += hits->size();
    digest.add(q);
    digest.add(gs::serialize_global_search_hits(*hits));
  }
  std::vector<double> query_ms, reply_ms, again_ms;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& q : prefixes) {
      // Timed as first asked: the answers kept from the warm-up are dropped (asked again below).
      state.answers().clear();
      const auto t0 = Clock::now();
      auto hits = gs::run_global_search_query(state, app.string(), q, options, gs::Timing::standard());
      const auto t1 = Clock::now();
      if (!hits) die(hits.error().message);
      const std::string reply = gs::serialize_global_search_hits(*hits);
      const auto t2 = Clock::now();
      if (reply.empty()) die("empty reply");
      query_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      reply_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
      const auto t3 = Clock::now();
      auto again = gs::run_global_search_query(state, app.string(), q, options, gs::Timing::standard());
      const auto t4 = Clock::now();
      if (!again || gs::serialize_global_search_hits(*again) != reply) die("asked again, " + q + " answered otherwise");
      again_ms.push_back(std::chrono::duration<double, std::milli>(t4 - t3).count());
    }
  }
  std::printf("%zu prefixes x %d rounds, %zu hits per pass\n", prefixes.size(), rounds, hit_total);
  std::printf("query          p50 %7.1f ms   p95 %7.1f ms   max %7.1f ms\n", percentile(query_ms, 0.5),
              percentile(query_ms, 0.95), percentile(query_ms, 1.0));
  std::printf("query + JSON   p50 %7.1f ms   p95 %7.1f ms   max %7.1f ms\n", percentile(reply_ms, 0.5),
              percentile(reply_ms, 0.95), percentile(reply_ms, 1.0));
  std::printf("asked again    p50 %7.1f ms   p95 %7.1f ms   max %7.1f ms\n", percentile(again_ms, 0.5),
              percentile(again_ms, 0.95), percentile(again_ms, 1.0));
  // The dearest texts as first asked (their medians over the rounds), to see where time goes.
  std::vector<std::pair<double, std::string>> by_text;
  for (size_t p = 0; p < prefixes.size(); ++p) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) ms.push_back(query_ms[static_cast<size_t>(r) * prefixes.size() + p]);
    by_text.emplace_back(percentile(ms, 0.5), prefixes[p]);
  }
  std::sort(by_text.begin(), by_text.end(), std::greater<>());
  std::printf("dearest:");
  for (size_t k = 0; k < std::min<size_t>(10, by_text.size()); ++k) {
    std::printf("%s \"%s\" %.1f", k ? "," : "", by_text[k].second.c_str(), by_text[k].first);
  }
  std::printf(" ms\n");
  std::printf("on a fresh index:");
  for (size_t k = 0; k < std::min<size_t>(6, prefixes.size()); ++k) {
    std::printf("%s \"%s\" %.1f", k ? "," : "", prefixes[k].c_str(), cold_ms[k]);
  }
  std::printf(" ms\n");
  std::printf("answers digest %016llx\n", static_cast<unsigned long long>(digest.value));
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc > 1 && std::string_view(argv[1]) == "--typing") {
    return run_typing(std::vector<std::string>(argv + 2, argv + argc));
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  const nolvo::bench::ScopedFolder folder = nolvo::bench::ScopedFolder::make_temporary("global-search-query-bench");
  const std::string app_dir = folder.path();
  {
    const auto write_start = Clock::now();
    write_index(app_dir);
    std::printf("indexed %zu entries in %.1f s\n", kEntries,
                std::chrono::duration<double>(Clock::now() - write_start).count());

    gs::GlobalSearchState state;
    auto run = [&](const QueryClass& c, const char* query) {
      gs::GlobalSearchQueryOptions options;
      options.limit = 100;
      options.include_files = options.include_directories = true;
      options.typo_tolerance = c.typo_tolerance;
      auto hits = gs::run_global_search_query(state, app_dir, query, options, gs::Timing::standard());
      if (!hits && !c.refused) die(hits.error().message);
      return hits ? hits->size() : 0;
    };
    for (const QueryClass& c : kClasses) {
      for (const char* q : c.queries) run(c, q);  // warm-up: opens the index, fills the caches
    }
    for (const QueryClass& c : kClasses) {
      std::vector<double> micros;
      size_t hits = 0;
      for (int r = 0; r < rounds; ++r) {
        for (const char* q : c.queries) {
          const auto start = Clock::now();
          hits += run(c, q);
          micros.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
      }
      std::printf("%-28s p50 %8.1f ms   p99 %8.1f ms   (%zu runs, %.0f hits each)\n", c.label,
                  percentile(micros, 0.5), percentile(micros, 0.99), micros.size(),
                  static_cast<double>(hits) / static_cast<double>(micros.size()));
    }
  }
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
