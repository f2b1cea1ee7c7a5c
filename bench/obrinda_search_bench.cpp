// End-to-end search latency: 200,000 generated file entries with the global search's seven
// fields, written as 4 segments into a temporary folder and committed, then searched through a
// manual reader. Prints the median and 99th-percentile latency of term queries on `name`
// (top 10 and top 100,000), of counting them, and of fetching the stored path of each top-10 hit.

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/scoped_folder.hpp"
#include "bench/generated_entries.hpp"
#include "obrinda/collector/count.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/indexer/segment_test_support.hpp"
#include "obrinda/query/term_query.hpp"
#include "obrinda/reader/index_reader.hpp"
#include "obrinda/reader/search.hpp"

namespace {

using namespace obrinda;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntries = 200'000;
// Must divide kEntries evenly, or the remainder is never written: 200,000 / 4 gives 50,000
// documents a segment.
constexpr std::size_t kSegments = 4;
constexpr int kRounds = 200;

using nolvo::bench::kEntryWords;

// The order of the add_field calls matters: entry() and the query in main address fields by
// number, from path as 0 and name as 1 up to size as 6. Inserting or moving a field means changing
// those numbers too.
schema::SharedSchema global_search_schema() {
  using schema::IndexRecordOption;
  schema::SchemaBuilder builder;
  // Shared by path and name_lower. Only name records frequencies and positions, and the term
  // queries below ask for its frequencies.
  const auto raw = schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kBasic, true, "raw"}, true};
  builder.add_field(schema::new_text_field_entry("path", raw));
  builder.add_field(schema::new_text_field_entry(
      "name",
      schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kWithFreqsAndPositions, true, "default"}, true}));
  builder.add_field(schema::new_text_field_entry("name_lower", raw));
  for (const char* name : {"is_file", "is_dir", "modified_time", "size"}) {
    builder.add_field(schema::new_u64_field_entry(name, schema::NumericOptions{false, false, true, true, false}));
  }
  return builder.finish();
}

// Builds one document from the next values of rng, so the call order decides the contents. Every
// entry is marked as a file, with is_file 1 and is_dir 0.
schema::document::CompactDocument entry(std::mt19937_64& rng) {
  const nolvo::bench::GeneratedEntry e = nolvo::bench::generate_entry(rng);
  std::string lower = e.name;
  // std::tolower is undefined for negative values, which a plain char above 127 can be; hence the
  // cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  schema::document::CompactDocument d;
  d.add_field(0, {e.path});
  d.add_field(1, {e.name});
  d.add_field(2, {lower});
  d.add_field(3, {std::uint64_t{1}});
  d.add_field(4, {std::uint64_t{0}});
  d.add_field(5, {e.modified_time});
  d.add_field(6, {e.size});
  return d;
}

// Collects one sample per add, measured from the given start to the moment of the call. print
// sorts the samples in place and needs at least one.
struct Latency {
  std::vector<double> micros;
  void add(Clock::time_point start) {
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  void print(const char* what) {
    std::sort(micros.begin(), micros.end());
    // With 200 samples these are the sorted elements 100 and 198, so p99 is the second slowest
    // round.
    std::printf("%-28s median %9.1f us   p99 %9.1f us\n", what, micros[micros.size() / 2],
                micros[micros.size() * 99 / 100]);
  }
};

// Unwraps a result or throws its error as text, which lets the calls in main be nested without a
// check after each.
template <class T>
T ok(core::EngineResult<T> result) {
  // Unwinds to main's handler, which removes the index folder on the way.
  if (!result) throw std::runtime_error(core::format_index_error(result.error()));
  return std::move(*result);
}

}  // namespace

int main() try {
  const nolvo::bench::ScopedFolder scoped = nolvo::bench::ScopedFolder::make_temporary("obrinda-search-bench");
  const char* const folder = scoped.path().c_str();
  {
    // Index, reader and searchers live in this inner block, so they are gone before the scoped
    // folder is.
    index::Index index = ok(index::create_index_with_schema(folder, global_search_schema()));
    std::mt19937_64 rng(11);
    std::vector<index::SegmentMeta> segments;
    const auto write_start = Clock::now();
    for (std::size_t s = 0; s < kSegments; ++s) {
      std::vector<schema::document::CompactDocument> docs;
      for (std::size_t i = 0; i < kEntries / kSegments; ++i) docs.push_back(entry(rng));
      // Only the metadata is kept; the segments become part of the index when save_metas lists
      // them below.
      segments.push_back(ok(indexer::testing::write_segment(index, std::move(docs), 100'000'000)).meta);
    }
    // Has to be saved before the reader is built, so that the reader finds all four segments.
    index::IndexMeta meta{index.settings(), segments, index.schema(), 1, std::nullopt};
    if (!index::save_metas(meta, index.directory())) return 1;
    // This time includes generating the entries and saving the metadata, not just writing
    // segments.
    std::printf("indexed %zu entries in %.2f s\n", kEntries,
                std::chrono::duration<double>(Clock::now() - write_start).count());

    reader::IndexReader reader = ok(reader::build_manual_reader(index));
    Latency top10, top_all, count, fetch;
    std::size_t hits_seen = 0;
    for (int round = 0; round < kRounds; ++round) {
      reader::SharedSearcher searcher = reader.searcher();
      // Cycles through the first 18 words. 200 rounds make 11 full cycles and two more, so the
      // first two words are queried 12 times and the others 11.
      const query::TermQuery query(schema::Term::from_field_text(schema::Field{1}, kEntryWords[round % 18]),
                                   schema::IndexRecordOption::kWithFreqs);
      // Made before the clock starts and shared by the three searches, so its cost is in none of
      // the figures.
      const auto scoring = query::ScoringContext::enabled(*searcher);
      auto start = Clock::now();
      // The hits are kept because the fetch step below reads their documents.
      auto hits = ok(reader::run_search_with_collector(*searcher, query, collector::check_top_k_limit(10), scoring));
      top10.add(start);
      start = Clock::now();
      // The result is a temporary that ends with this statement, so releasing it falls inside the
      // timing, unlike for the top 10.
      hits_seen += ok(reader::run_search_with_collector(*searcher, query, collector::check_top_k_limit(100'000),
                                                        scoring)).size();
      top_all.add(start);
      start = Clock::now();
      ok(reader::run_search_with_collector(*searcher, query, collector::CountCollector(), scoring));
      count.add(start);
      start = Clock::now();
      // One sample covers all hits of the round together, up to 10 documents, and not a single
      // fetch.
      for (const auto& [score, address] : hits) ok(searcher->doc(address));
      fetch.add(start);
    }
    // A total of zero here would reveal that the latencies come from queries that matched nothing.
    std::printf("%zu hits over %d top-100,000 searches\n", hits_seen, kRounds);
    top10.print("term query, top 10");
    top_all.print("term query, top 100,000");
    count.print("term query, count");
    fetch.print("fetch 10 stored documents");
  }
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
