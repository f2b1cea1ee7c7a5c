// Global search query latency: 1,000,000 generated entries written with the global search schema
// and writer into a temporary application folder, then a fixed query set run through
// run_global_search_query (top 100,000 candidates, re-scored, limit 100 per root) after a
// warm-up pass. Prints the median and 99th percentile per query class; the last classes are the
// longest queries accepted and one refused by the query bounds.
//
//   global_search_query_bench [rounds]   (default 30 rounds per query)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/scoped_folder.hpp"
#include "bench/generated_entries.hpp"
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

}  // namespace

int main(int argc, char** argv) try {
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
