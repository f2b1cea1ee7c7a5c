/*
 * Exercises query word splitting, u64 value reads and searches over indexes committed to disk. The
 * search tests share one path: entry() builds documents matching the seven-field schema, the
 * fixture's DiskIndex commits them as one or more segments, and a manual reader hands out the
 * searcher that queries run against. Expected counts follow from arithmetic on the loop index, so
 * changing a loop bound or modulus changes what the assertions must say. The last test also reads
 * the process's own memory map, which ties it to Linux.
 */
#include "obrinda/reader/search.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "obrinda/collector/count.hpp"
#include "obrinda/directory/test_page_faults.hpp"
#include "obrinda/directory/thread_page_faults.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/all_query.hpp"
#include "obrinda/query/range_query.hpp"
#include "obrinda/query/term_query.hpp"
#include "obrinda/reader/index_reader.hpp"
#include "obrinda/reader/reader_test_support.hpp"

namespace obrinda::reader {
namespace {

using schema::document::CompactDocument;
using schema::document::NodeType;
using testing::DiskIndex;

// Bytes that are not valid UTF-8 stay inside their word, and so does punctuation other than
// hyphen, dot and underscore. Runs of separators, including leading and trailing ones, yield no
// empty words.
TEST(SplitQueryWordsTest, SeparatesAtWhiteSpaceHyphensDotsAndUnderscores) {
  // Literals such as "bad\xff" "bytes" are written in two pieces because a hex escape takes in
  // every hex digit that follows; joined up, the b would become part of the number.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"foo-bar.txt", {"foo", "bar", "txt"}},
      {"  a__b  ", {"a", "b"}},
      {"", {}},
      {" -._\t\r\n", {}},
      {"c++ a/b x,y", {"c++", "a/b", "x,y"}},
      {"one\u00a0two\u3000three", {"one", "two", "three"}},
      {"a\u2000b\u200ac\u0085d\u2029e", {"a", "b", "c", "d", "e"}},
      {"caf\u00e9 na\u00efve", {"caf\u00e9", "na\u00efve"}},
      {"bad\xff" "bytes", {"bad\xff" "bytes"}},
      {"a\vb\fc\x1f" "d\x7f" "e\x08f", {"a", "b", "c\x1f" "d\x7f" "e\x08f"}},
      {"x\xc2\x85y\xc2\xa0-z", {"x", "y", "z"}},
  };
  // Streaming the text names the failing row, since all rows share this one line.
  for (const auto& [text, words] : cases) EXPECT_EQ(split_query_words(text), words) << text;
}

// The number 42 is stored under several types, so only the type tag can decide whether a number
// comes back. An array holding a u64 does not count as one.
TEST(ValueAsU64Test, OnlyU64LeavesGiveANumber) {
  CompactDocument doc;
  const auto u = doc.add_fixed(NodeType::kU64, 42);
  const auto i = doc.add_fixed(NodeType::kI64, 42);
  const auto date = doc.add_fixed(NodeType::kDateTime, 42);
  const auto text = doc.add_len_prefixed(NodeType::kString, std::string_view("42"));
  const std::vector<schema::document::ValueRef> elements{u};
  const auto array = doc.add_array(elements);
  EXPECT_EQ(value_as_u64(doc, u), 42u);
  EXPECT_EQ(value_as_u64(doc, i), std::nullopt);
  EXPECT_EQ(value_as_u64(doc, date), std::nullopt);
  EXPECT_EQ(value_as_u64(doc, text), std::nullopt);
  EXPECT_EQ(value_as_u64(doc, array), std::nullopt);
  // This reference is made by hand and keeps the right type, so the bad address alone has to
  // produce the empty result.
  EXPECT_EQ(value_as_u64(doc, {NodeType::kU64, 1'000'000}), std::nullopt);  // past the node bytes
}

// The global search's seven fields.
constexpr schema::Field kPath{0};
// These ids are positions in the order global_search_schema() adds its fields, so name is 1 and
// size, the seventh, is 6.
constexpr schema::Field kName{1};
constexpr schema::Field kSize{6};

// The order of the add_field calls is a contract: entry() and the field constants address fields
// by number, so a field inserted in the middle would shift every later id.
schema::SharedSchema global_search_schema() {
  using schema::IndexRecordOption;
  schema::SchemaBuilder builder;
  const auto raw = schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kBasic, true, "raw"}, true};
  builder.add_field(schema::new_text_field_entry("path", raw));
  // The tests search this field for the lower-case words "readme", "file" and "note" and expect
  // README.md to match, so they rely on "default" to split names at punctuation and to fold case.
  builder.add_field(schema::new_text_field_entry(
      "name", schema::TextOptions{schema::TextFieldIndexing{IndexRecordOption::kWithFreqsAndPositions, true, "default"}, true}));
  builder.add_field(schema::new_text_field_entry("name_lower", raw));
  for (const char* name : {"is_file", "is_dir", "modified_time", "size"}) {
    builder.add_field(schema::new_u64_field_entry(name, schema::NumericOptions{false, false, true, true, false}));
  }
  return builder.finish();
}

// Builds a file entry with one value for each schema field. The modification time is the same for
// all entries, so they differ only by path, name and size.
CompactDocument entry(const std::string& folder, const std::string& name, std::uint64_t size) {
  CompactDocument d;
  std::string lower = name;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  d.add_field(0, {folder + "/" + name});
  d.add_field(1, {name});
  d.add_field(2, {lower});
  d.add_field(3, {std::uint64_t{1}});
  d.add_field(4, {std::uint64_t{0}});
  d.add_field(5, {std::uint64_t{1'700'000'000'000}});
  d.add_field(6, {size});
  return d;
}

// Counts its calls, to show when collection never started.
struct CountingCollector {
  using SegmentResult = std::uint32_t;
  using Result = std::uint64_t;
  // The counters are mutable because both collector methods are const yet must record that they
  // ran.
  mutable int segments = 0;
  mutable int merges = 0;
  core::EngineResult<std::uint32_t> collect_segment(const query::CompiledQuery& query, std::uint32_t,
                                                    const index::SegmentReader& segment) const {
    ++segments;
    return query.count(segment);
  }
  // The summing is left to CountCollector, so the result is the real count and only the
  // bookkeeping is added.
  std::uint64_t merge(std::span<const std::uint32_t> counts) const {
    ++merges;
    return collector::CountCollector().merge(counts);
  }
};

class SearchTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so every test starts with its own DiskIndex
  // and commits do not carry over.
  SearchTest() : disk_(global_search_schema()) {}
  DiskIndex disk_;
};

TEST_F(SearchTest, TotalDocumentsCountsDeletedIdsAndFailedCompilesNeverCollect) {
  std::vector<CompactDocument> docs;
  for (int i = 0; i < 10; ++i) docs.push_back(entry("/d", "file" + std::to_string(i) + ".txt", i));
  // Ids 0, 4 and 9 are deleted out of ten, which separates the two counts checked below: 10
  // document ids in total, 7 of them live.
  disk_.commit({disk_.segment(std::move(docs), {0, 4, 9})});
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader);
  SharedSearcher searcher = reader->searcher();
  EXPECT_EQ(total_documents(*searcher), 10u);
  EXPECT_EQ(searcher->total_num_docs(), 10u);
  EXPECT_EQ(count_searcher_docs(*searcher), 7u);

  const auto scoring = query::ScoringContext::enabled(*searcher);
  CountingCollector counting;
  auto counted = run_search_with_collector(*searcher, query::AllQuery(), counting, scoring);
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 7u);
  EXPECT_EQ(counting.segments, 1);

  CountingCollector untouched;
  // A range with neither end set can be constructed but not compiled, which makes it a handy way
  // to fail before any segment is visited.
  const query::RangeQuery no_bounds(query::Bound<schema::Term>::unbounded(), query::Bound<schema::Term>::unbounded());
  auto failed = run_search_with_collector(*searcher, no_bounds, untouched, scoring);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "At least one bound must be set");
  // Zero in both counters shows that the error came back before collection, not from a segment or
  // from merging an empty list.
  EXPECT_EQ(untouched.segments, 0);
  EXPECT_EQ(untouched.merges, 0);
  EXPECT_EQ(query::AllQuery().debug(), "AllQuery");
}

TEST_F(SearchTest, TenThousandEntriesFindReadmeAndReadTheirPathsBack) {
  std::vector<CompactDocument> docs;
  std::vector<std::string> readme_paths;
  for (int i = 0; i < 10'000; ++i) {
    const std::string folder = "/home/user/project" + std::to_string(i / 100);
    std::string name;
    // Multiples of 997 below 10,000 are 0, 997 and so on up to 9970, eleven in all. The six even
    // ones become README.md and the five odd ones readme-N.txt, so a limit of 10 must leave one
    // match out.
    if (i % 997 == 0) {
      name = i % 2 == 0 ? "README.md" : "readme-" + std::to_string(i) + ".txt";
      readme_paths.push_back(folder + "/" + name);
    } else {
      name = "source_" + std::to_string(i) + ".cpp";
    }
    docs.push_back(entry(folder, name, static_cast<std::uint64_t>(i)));
  }
  disk_.commit({disk_.segment(std::move(docs))});
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader);
  SharedSearcher searcher = reader->searcher();
  ASSERT_EQ(count_searcher_docs(*searcher), 10'000u);

  const query::TermQuery query(schema::Term::from_field_text(kName, "readme"),
                               schema::IndexRecordOption::kWithFreqs);
  auto hits = run_search_with_collector(*searcher, query, collector::check_top_k_limit(10),
                                        query::ScoringContext::enabled(*searcher));
  ASSERT_TRUE(hits) << core::format_index_error(hits.error());
  ASSERT_EQ(hits->size(), 10u);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < hits->size(); ++i) {
    const auto& [score, address] = (*hits)[i];
    if (i > 0) {
      EXPECT_GE((*hits)[i - 1].first, score);
    }
    // A hit's address names a segment by its position in this searcher, so it has to be resolved
    // through the same searcher that produced it.
    auto doc = searcher->doc(address);
    ASSERT_TRUE(doc) << core::format_index_error(doc.error());
    auto path = doc->decode(*doc->find_field(static_cast<std::uint16_t>(kPath.id)));
    ASSERT_TRUE(path);
    // The decoded text is a view into the document's bytes, and doc ends with this iteration, so
    // the path is copied into a string of its own.
    paths.emplace_back(path->text);
    EXPECT_NE(std::find(readme_paths.begin(), readme_paths.end(), paths.back()), readme_paths.end()) << paths.back();
    EXPECT_TRUE(value_as_u64(*doc, *doc->find_field(static_cast<std::uint16_t>(kSize.id))));
  }
  // The shorter names rank first: every "README.md" before any "readme-N.txt".
  EXPECT_NE(paths.front().find("README.md"), std::string::npos);
  // With a limit far above the number of matches, the hit count must be exactly the eleven readme
  // names, which also shows that no source_N.cpp matched.
  auto all = run_search_with_collector(*searcher, query, collector::check_top_k_limit(100'000),
                                       query::ScoringContext::enabled(*searcher));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), readme_paths.size());
}

TEST_F(SearchTest, TopHitsMergedSegmentBySegmentEqualAMergeOfEverySegmentsHits) {
  // Three segments whose hits tie at every cut: equal scores everywhere (AllQuery) and a few
  // distinct ones (names of three lengths), cut at limits below, at and above the hit count.
  std::vector<std::vector<CompactDocument>> segments(3);
  for (int i = 0; i < 30; ++i) {
    std::string name = "file";
    // Zero to three extra words vary the name length and with it the score for "file", while names
    // with the same remainder tie.
    for (int w = 0; w < i % 4; ++w) name += " x";
    // Each segment gets ten documents. Because 3 and 4 share no factor, every name length occurs
    // in every segment, so ties cross segment borders.
    segments[static_cast<std::size_t>(i % 3)].push_back(entry("/d", name + " " + std::to_string(i) + ".txt", i));
  }
  disk_.commit({disk_.segment(std::move(segments[0])), disk_.segment(std::move(segments[1])),
                disk_.segment(std::move(segments[2]))});
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader);
  SharedSearcher searcher = reader->searcher();
  ASSERT_EQ(searcher->segment_readers().size(), 3u);
  const auto scoring = query::ScoringContext::enabled(*searcher);
  const query::AllQuery all;
  const query::TermQuery file(schema::Term::from_field_text(kName, "file"), schema::IndexRecordOption::kWithFreqs);
  for (const query::Query* q : std::initializer_list<const query::Query*>{&all, &file}) {
    auto compiled = q->compile(scoring);
    ASSERT_TRUE(compiled);
    for (std::size_t limit : {1u, 2u, 7u, 30u, 100u}) {
      SCOPED_TRACE(q->debug() + " limit " + std::to_string(limit));
      const auto collector = collector::check_top_k_limit(limit);
      // This is the reference route: all segments are collected first and their hits are merged in
      // a single step, to be compared with what run_search_with_collector returns.
      auto parts = collector::execute_segment_collectors(searcher->executor(), collector, **compiled,
                                                         searcher->segment_readers());
      ASSERT_TRUE(parts);
      const auto expected = collector::merge_segment_top_k(collector, *parts);
      auto hits = run_search_with_collector(*searcher, *q, collector, scoring);
      ASSERT_TRUE(hits);
      // Addresses are compared along with scores, so both routes must also break ties the same
      // way.
      EXPECT_EQ(*hits, expected);
      // Both queries match all 30 documents, so limit 7 gives 7 hits and limit 100 gives 30.
      EXPECT_EQ(hits->size(), std::min<std::size_t>(limit, 30));
    }
  }
}


// Kilobytes of the index folder's files resident in this process's mappings.
long resident_kb_under(const std::string& folder) {
  // Canonical form is used because the kernel lists mapped files by their resolved path. The
  // trailing slash keeps a sibling such as /tmp/idx2 from counting as /tmp/idx.
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  // If this file cannot be opened the loop does not run and the result is 0, so a zero means
  // something only beside a positive reading, which the caller below also takes.
  std::ifstream smaps("/proc/self/smaps");
  long kb = 0;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.empty()) continue;
    if (line.starts_with("Rss:")) {
      // An Rss line belongs to the mapping header last seen. From "Rss:    12 kB" the text after
      // the colon goes to stol, which skips the blanks, stops at the k and gives 12.
      if (inside) kb += std::stol(line.substr(4));
    } else if (line.find('-') < line.find(' ')) {  // a mapping's first line
      inside = line.find(" " + prefix) != std::string::npos;
    }
  }
  return kb;
}

TEST_F(SearchTest, MappedPagesStayAfterAFewFaultsAndGoOnceTheThreadsFaultsSinceItsLastSearchPassTheBudget) {
  std::vector<CompactDocument> docs;
  for (int i = 0; i < 2000; ++i) docs.push_back(entry("/d" + std::to_string(i % 7), "note " + std::to_string(i) + ".txt", i));
  disk_.commit({disk_.segment(std::move(docs))});
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader);
  SharedSearcher searcher = reader->searcher();
  // Page faults are counted per thread, so the search has to run on this thread for its faults to
  // land in the count the test steers.
  ASSERT_TRUE(searcher->executor().is_single_thread());
  const query::TermQuery query(schema::Term::from_field_text(kName, "note"), schema::IndexRecordOption::kWithFreqs);
  const auto scoring = query::ScoringContext::enabled(*searcher);
  // A failed ASSERT_TRUE in here returns from the lambda only, and the test body carries on after
  // the call.
  const auto search = [&] {
    auto hits = run_search_with_collector(*searcher, query, collector::check_top_k_limit(10), scoring);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 10u);
  };
  search();
  // From a clean count: nothing counted, nothing mapped.
  (void)directory::thread_page_faults_since_last_count();
  // Passing one more than the budget forces the release at once, whatever the thread has really
  // faulted.
  disk_.index().directory().release_mapped_pages_past_budget(directory::kMappedPageFaultBudget + 1);
  ASSERT_EQ(resident_kb_under(disk_.path()), 0);
  // A search's few faults stay below the budget: its pages stay mapped for the next one.
  search();
  EXPECT_GT(resident_kb_under(disk_.path()), 0);
  // Faults the thread takes between searches are counted with the next search's own.
  directory::fault_fresh_pages(2 * directory::kMappedPageFaultBudget);
  search();
  EXPECT_EQ(resident_kb_under(disk_.path()), 0);
}

}  // namespace
}  // namespace obrinda::reader
