// Our index engine against Xapian on the global search's workload, in one process: indexing a
// generated corpus of file entries (both engines fed the same tokens), index size, and query
// latency (term, boolean AND/OR, fuzzy, range on size) after an untimed warm-up pass. Every
// term, boolean and range query's full match set, and every fuzzy expansion's matches, are
// checked equal between the engines; a mismatch exits non-zero.
//   obrinda_vs_xapian [--docs N] [--queries Q] [--seed S] [--dir FOLDER] [--no-check]
// (--no-check skips the cross-check; --profile CLASS indexes only ours and runs that class's
// queries over and over for about ten seconds, for a profiler; it prints the class's p50 and
// "querying: pid N" when the repeated queries start; --middle repeats only the middle fifth of
// the class by time, the queries its p50 stands for.)

#include <stdlib.h>
#include <unistd.h>

#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/scoped_folder.hpp"
#include "base/unicode.hpp"
#include "obrinda/collector/top_score.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/boolean_query.hpp"
#include "obrinda/query/fuzzy_term_query.hpp"
#include "obrinda/query/range_query.hpp"
#include "obrinda/query/term_query.hpp"
#include "obrinda/reader/index_reader.hpp"
#include "obrinda/reader/search.hpp"
#include "obrinda/tokenizer/tokenizer_manager.hpp"
#include "src/global_search/internal/schema.hpp"

namespace {

namespace ob = obrinda;
namespace gs = nolvo::global_search;
using Clock = std::chrono::steady_clock;

// ---- corpus ------------------------------------------------------------------------------------

struct SplitMix64 {
  // The whole state of the generator: the same start value replays the same sequence, and zero is
  // as good a start as any other.
  std::uint64_t state;
  // Steps a counter by an odd constant, which visits all 2^64 states before repeating, then mixes
  // the bits of a copy. The mixing never feeds back into the state.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. `n` must not be zero, since it is the divisor.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Skewed towards small values: a few words are common, most are rare.
  std::uint64_t zipf_like(std::uint64_t n) {
    // The top 53 bits are as many as a double holds exactly, so u lies in [0, 1).
    const double u = static_cast<double>(next() >> 11) / static_cast<double>(1ull << 53);
    // Cubing u pulls results down: with n = 20,000, u = 0.5 gives 2,500, so half of all draws fall
    // in the first eighth. The clamp keeps the index valid should rounding carry the product up to
    // n.
    return std::min<std::uint64_t>(n - 1, static_cast<std::uint64_t>(static_cast<double>(n) * u * u * u));
  }
};

struct Entry {
  std::string path;
  std::string name;
  std::string name_lower;
  bool is_dir = false;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};

// Returns distinct words with the accented and CJK ones first. Position matters, because make_name
// picks through zipf_like: of 20,000 words the first 25 receive about 11% of the draws, so
// non-ASCII names are frequent in the corpus.
std::vector<std::string> make_vocabulary(SplitMix64& rng, std::size_t count) {
  static const char* const kOnsets[] = {"b", "br", "c", "ch", "d", "dr", "f", "g", "gr", "h", "k", "l", "m", "n",
                                        "p", "pl", "r", "s", "st", "t", "tr", "v", "w", "z", "qu", "sh"};
  static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ea", "y"};
  static const char* const kCodas[] = {"", "", "n", "r", "s", "t", "l", "m", "x", "nd", "rk"};
  static const char* const kAccented[] = {"ärger", "café", "naïve", "señor", "über", "façade", "crème", "smörgås",
                                          "déjà", "ångström", "œuvre", "résumé", "zürich", "göteborg", "málaga"};
  static const char* const kCjk[] = {"文档", "照片", "音乐", "视频", "下载", "報告", "資料", "写真", "東京", "会議"};
  std::vector<std::string> words;
  std::unordered_map<std::string, bool> seen;
  for (const char* w : kAccented) words.emplace_back(w), seen[w] = true;
  for (const char* w : kCjk) words.emplace_back(w), seen[w] = true;
  while (words.size() < count) {
    std::string w;
    // One to three syllables of onset, vowel and optional coda. Each draw is its own statement,
    // which fixes the order in which the generator is used.
    for (std::uint64_t s = 1 + rng.below(3); s > 0; --s) {
      w += kOnsets[rng.below(std::size(kOnsets))];
      w += kVowels[rng.below(std::size(kVowels))];
      w += kCodas[rng.below(std::size(kCodas))];
    }
    // The length test counts bytes and comes first, so short words never enter the map. Looking up
    // a new word inserts it as false, and the next line turns it true.
    if (w.size() < 3 || seen[w]) continue;
    seen[w] = true;
    // Moved only after the word has served as a map key.
    words.push_back(std::move(w));
  }
  return words;
}

// Changes an ASCII first letter only. "über" and the CJK words start with a byte outside a to z
// and come back unchanged.
std::string capitalised(std::string_view w) {
  std::string out(w);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// A name of one to four words joined by '-', '_', '.', a blank or camelCase, sometimes with
// digits, files with an extension.
std::string make_name(SplitMix64& rng, const std::vector<std::string>& words, bool is_dir) {
  static const char* const kExtensions[] = {"txt", "pdf", "jpg", "png", "mp4", "docx", "xlsx", "cpp", "hpp",
                                            "rs", "json", "md", "zip", "tar.gz", "mp3", "wav", "py", "html"};
  static const char* const kSeparators[] = {"-", "_", ".", " ", ""};
  std::string name;
  const std::uint64_t parts = 1 + rng.below(4);
  for (std::uint64_t i = 0; i < parts; ++i) {
    // The skewed pick makes early vocabulary words common and late ones rare, which gives
    // make_queries its spread of frequencies.
    const std::string& w = words[rng.zipf_like(words.size())];
    if (i == 0) {
      name += rng.below(5) == 0 ? capitalised(w) : w;
      continue;
    }
    const char* sep = kSeparators[rng.below(std::size(kSeparators))];
    name += sep;
    // With the empty separator the capital is what marks the join: "data" and "report" become
    // "dataReport". With any other separator the word keeps its case.
    name += *sep == '\0' ? capitalised(w) : w;
  }
  // One name in four ends in a number; half of those numbers are drawn below 100 and half below
  // 100,000.
  if (rng.below(4) == 0) name += std::to_string(rng.below(rng.below(2) == 0 ? 100 : 100000));
  if (!is_dir) {
    name += '.';
    name += kExtensions[rng.below(std::size(kExtensions))];
  }
  return name;
}

// Builds `count` entries that depend only on the count and the seed. One generator serves
// vocabulary, names, times and sizes, so adding or removing a draw anywhere changes all that
// follows.
std::vector<Entry> make_corpus(std::size_t count, std::uint64_t seed) {
  SplitMix64 rng{seed};
  const std::vector<std::string> words = make_vocabulary(rng, 20'000);
  std::vector<Entry> entries;
  entries.reserve(count);
  std::unordered_map<std::string, bool> seen;  // paths are unique, as on a disk
  seen.reserve(count);
  while (entries.size() < count) {
    Entry e;
    e.is_dir = rng.below(8) == 0;
    std::string path = "/home/user";
    // Zero to seven parent folders, named like folders and so without an extension. They are only
    // text in the path; no entries are created for them.
    for (std::uint64_t d = rng.below(8); d > 0; --d) path += "/" + make_name(rng, words, true);
    e.name = make_name(rng, words, e.is_dir);
    path += "/" + e.name;
    // Xapian refuses terms longer than 245 bytes, and index_xapian stores the path as one term
    // behind a one-letter prefix, so the longest accepted path gives a term of 240. A path that is
    // too long is skipped before it reaches `seen`.
    if (path.size() >= 240 || !seen.emplace(path, true).second) continue;
    // `seen` holds its own copy, so the path can be moved.
    e.path = std::move(path);
    // Uses the application's own trimming and lower-casing, which handle more than ASCII.
    e.name_lower = nolvo::unicode::to_lower(nolvo::unicode::trim(e.name));
    e.modified = 1'500'000'000'000ull + rng.below(300'000'000'000ull);
    // Folders have size 0. File sizes stay below 2^34 and lean small: half of them fall under
    // 2^31.
    e.size = e.is_dir ? 0 : rng.zipf_like(1ull << 34);
    entries.push_back(std::move(e));
  }
  return entries;
}

// ---- helpers -----------------------------------------------------------------------------------

template <class T>
T ok(ob::core::EngineResult<T> result, const char* what) {
  if (!result) {
    // Unwinds to main's handler; the run's temporary folder is removed on the way.
    throw std::runtime_error(std::string(what) + ": " + ob::core::format_index_error(result.error()));
  }
  // `result` is this function's own object, so its value can be moved out; move-only results such
  // as owning pointers pass through too.
  return std::move(*result);
}

// Adds up file lengths, not allocated disk blocks. Both callers measure after their writer has
// been closed.
std::uint64_t folder_bytes(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) total += item.file_size();
  }
  return total;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Latencies {
  std::vector<double> micros;
  // `p` is a fraction from 0 to 1. Sorting happens in place, so the samples lose their query
  // order. An empty set gives 0, which also keeps size() - 1 from wrapping.
  double percentile(double p) {
    if (micros.empty()) return 0;
    std::sort(micros.begin(), micros.end());
    // With 1,000 samples, 0.5 picks index 500 and 0.99 picks index 990. The clamp is for p = 1,
    // which would point one past the end.
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * static_cast<double>(micros.size())))];
  }
};

// Edit distance over code points with an adjacent transposition counting as one edit (the
// restricted form), computed only within a band of `max` around the diagonal: true when the
// distance is at most `max`.
bool within_distance(const std::u32string& a, const std::u32string& b, int max) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  // Each edit changes the length by at most one, so a larger difference in length already exceeds
  // the limit.
  if (std::abs(n - m) > max) return false;
  // Stands for "too far". Capping cells at this value is enough, because the result only asks
  // whether the distance is within `max`.
  const int big = max + 1;
  // Row i - 1 serves the ordinary edits and row i - 2 the transposition, so three rows replace the
  // full table.
  std::vector<int> prev2(static_cast<std::size_t>(m + 1), big), prev(static_cast<std::size_t>(m + 1), big),
      cur(static_cast<std::size_t>(m + 1), big);
  for (int j = 0; j <= std::min(m, max); ++j) prev[static_cast<std::size_t>(j)] = j;
  for (int i = 1; i <= n; ++i) {
    // After the swaps below, `cur` still holds an old row. Cells outside the band must read as too
    // far, or the next row would build on stale values.
    std::fill(cur.begin(), cur.end(), big);
    if (i <= max) cur[0] = i;
    int row_min = cur[0];
    for (int j = std::max(1, i - max); j <= std::min(m, i + max); ++j) {
      const auto uj = static_cast<std::size_t>(j);
      const int cost = a[static_cast<std::size_t>(i - 1)] == b[uj - 1] ? 0 : 1;
      int v = std::min({prev[uj] + 1, cur[uj - 1] + 1, prev[uj - 1] + cost});
      // The last two code points of each prefix are each other's swap, so the pair costs one edit
      // on top of the cell two rows and two columns back. For "ab" and "ba" this gives 1, where
      // substitutions alone give 2.
      if (i > 1 && j > 1 && a[static_cast<std::size_t>(i - 1)] == b[uj - 2] &&
          a[static_cast<std::size_t>(i - 2)] == b[uj - 1]) {
        v = std::min(v, prev2[uj - 2] + 1);
      }
      cur[uj] = std::min(v, big);
      row_min = std::min(row_min, cur[uj]);
    }
    // Once a whole row is over the limit, no later row can come back under it. A swap cannot
    // either: a cell two rows back low enough to help would have put its diagonal neighbour in
    // this row within the limit.
    if (row_min > max) return false;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  // The swap at the end of the loop left the last row in `prev`. When `a` is empty the loop never
  // runs and row zero gives the length of `b`.
  return prev[static_cast<std::size_t>(m)] <= max;
}

// ---- queries -----------------------------------------------------------------------------------

enum class Kind { Term, And, Or, Fuzzy, Range };

// One query described without reference to an engine. ours() and peer() each build their own form
// from it, so both answer the same question.
struct QuerySpec {
  Kind kind;
  std::vector<std::string> words;  // Term/And/Or: tokens; Fuzzy: the misspelt word
  int distance = 0;
  // Used by Range only; both ends are inclusive in both engines.
  std::uint64_t lo = 0, hi = 0;
};

// Collects the whole match set of a query as corpus indexes.
struct MatchSetCollector {
  using SegmentResult = std::vector<std::uint32_t>;
  using Result = std::vector<std::uint32_t>;
  // Borrowed, not owned. open_readers() must have filled it before a search uses this collector.
  const std::vector<std::vector<std::uint32_t>>* corpus_index;  // per segment ord, per doc id

  ob::core::EngineResult<SegmentResult> collect_segment(const ob::query::CompiledQuery& query, std::uint32_t ord,
                                                        const ob::index::SegmentReader& segment) const {
    SegmentResult out;
    // Document ids restart at 0 in each segment, so the segment's own table turns them into corpus
    // indexes that compare across engines.
    const auto& map = (*corpus_index)[ord];
    auto done = query.for_each_unscored(segment, [&](std::span<const ob::DocId> ids) {
      for (ob::DocId id : ids) out.push_back(map[id]);
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
  }
  Result merge(std::span<const SegmentResult> parts) const {
    Result all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    // Sorting makes the result independent of segment order and comparable with peer_matches().
    // Duplicates are kept, so a document reported twice shows up as a mismatch.
    std::sort(all.begin(), all.end());
    return all;
  }
};

struct Args {
  std::size_t docs = 1'000'000;
  std::size_t queries = 1'000;
  std::uint64_t seed = 42;
  std::string dir;
  bool check = true;
  std::string profile;  // a class run alone on our side, for a profiler
  bool middle = false;  // with --profile: only the class's middle fifth of queries by time
};

Args parse_args(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Returns the argument after the option and moves `i` onto it, so the loop does not read it as
    // an option: for "--docs 500" at position 1, `i` becomes 2 and the loop goes on at 3.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--docs") args.docs = std::strtoull(value(), nullptr, 10);
    else if (a == "--queries") args.queries = std::strtoull(value(), nullptr, 10);
    else if (a == "--seed") args.seed = std::strtoull(value(), nullptr, 10);
    else if (a == "--dir") args.dir = value();
    else if (a == "--no-check") args.check = false;
    else if (a == "--profile") args.profile = value();
    else if (a == "--middle") args.middle = true;
    else {
      std::fprintf(stderr, "usage: obrinda_vs_xapian [--docs N] [--queries Q] [--seed S] [--dir FOLDER] [--no-check] [--profile term|and|or|fuzzy|range [--middle]]\n");
      std::exit(2);
    }
  }
  // strtoull gives 0 for text that is not a number, so "--docs abc" is rejected here as well.
  if (args.docs == 0 || args.queries == 0) {
    std::fprintf(stderr, "--docs and --queries must be positive\n");
    std::exit(2);
  }
  return args;
}

// The folder made for one run when none was given, removed on every way out of run().
struct TemporaryFolder {
  // Stays empty when the user named a folder with --dir, so that folder is left in place.
  std::string path;
  ~TemporaryFolder() {
    // The error_code form does not report failures by throwing, which matters in a destructor that
    // may run while another exception unwinds.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// Runs the stages of one comparison in a fixed order, each filling members that later ones read:
// corpus and tokens, the two indexes, readers and id tables, queries, cross-check, timings,
// report. A stage moved ahead of its inputs would find them empty.
class Bench {
 public:
  // args_ is declared before rng_, so the seed is already in place when rng_ reads it. The XOR
  // starts the query generator from another state than the corpus generator.
  explicit Bench(Args args) : args_(std::move(args)), rng_{args_.seed ^ 0xA5A5A5A5ull} {}

  int run() {
    std::string base = args_.dir;
    TemporaryFolder temporary;
    if (base.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "obrinda-vs-xapian-XXXXXX").string();
      // mkdtemp replaces the X's in place, so `tmpl` holds the real name afterwards. `temporary`
      // receives it only on success.
      if (::mkdtemp(tmpl.data()) == nullptr) return 2;
      base = temporary.path = tmpl;
    }
    ours_dir_ = base + "/obrinda";
    xapian_dir_ = base + "/xapian";
    std::filesystem::create_directories(ours_dir_);

    auto start = Clock::now();
    corpus_ = make_corpus(args_.docs, args_.seed);
    std::printf("corpus: %zu entries generated in %.2f s (seed %llu)\n", corpus_.size(), seconds_since(start),
                static_cast<unsigned long long>(args_.seed));
    // Runs outside both indexing timers. The tokens feed Xapian's postings and the choice of query
    // words.
    tokenize_corpus();

    index_ours();
    // Profiling needs only our index, so it leaves before any Xapian work.
    if (!args_.profile.empty()) return profile();
    index_xapian();
    open_readers();
    make_queries();
    // --no-check counts as passed. A mismatch does not stop the run: the timings are still taken
    // and printed, and only then is 1 returned.
    const bool checked = !args_.check || cross_check();
    run_timed();
    report();
    if (!checked) {
      std::printf("cross-check FAILED\n");
      return 1;
    }
    std::printf(args_.check ? "cross-check passed\n" : "cross-check skipped\n");
    return 0;
  }

 private:
  // Prepares the same reader and query sets as a full run, ranks the chosen class by time, then
  // repeats it. An unknown class name returns 2.
  int profile() {
    reader_ = std::make_unique<ob::reader::IndexReader>(ok(ob::reader::build_manual_reader(*index_), "reader"));
    searcher_ = reader_->searcher();
    make_queries();
    const std::map<std::string, const std::vector<QuerySpec>*> classes = {
        {"term", &term_}, {"and", &and_}, {"or", &or_}, {"fuzzy", &fuzzy_}, {"range", &range_}};
    const auto found = classes.find(args_.profile);
    if (found == classes.end()) {
      std::fprintf(stderr, "unknown class %s\n", args_.profile.c_str());
      return 2;
    }
    const auto collector = ob::collector::check_top_k_limit(100);
    // Builds the query anew on each call, as time_class() does, so construction is part of what is
    // measured and profiled.
    auto search = [&](const QuerySpec& q) {
      const auto query = ours(q);
      ok(ob::reader::run_search_with_collector(*searcher_, *query, collector,
                                               ob::query::ScoringContext::enabled(*searcher_)),
         "search");
    };
    // Each query timed as run_timed() times it (the second of two passes); with --middle only
    // the queries between the 40th and 60th percentile are profiled, the ones the p50 stands for.
    std::vector<std::pair<double, const QuerySpec*>> timed;
    for (int pass = 0; pass < 2; ++pass) {
      // Drops the times of the first pass, which only warms the caches.
      timed.clear();
      for (const QuerySpec& q : *found->second) {
        const auto started = Clock::now();
        search(q);
        // Keeps pointers into the query vectors, which must not grow from here on.
        timed.emplace_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count(), &q);
      }
    }
    std::sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::printf("%s: p50 %.1f us over %zu queries\n", args_.profile.c_str(), timed[timed.size() / 2].first,
                timed.size());
    std::vector<QuerySpec> profiled;
    // With 1,000 queries --middle takes ranks 400 to 599. With a single query the bounds come to 0
    // and 0, and the max() below still leaves one to run.
    const std::size_t from = args_.middle ? timed.size() * 2 / 5 : 0;
    const std::size_t to = args_.middle ? std::max(from + 1, timed.size() * 3 / 5) : timed.size();
    for (std::size_t i = from; i < to; ++i) profiled.push_back(*timed[i].second);
    // A profiler attached from this line on (perf record -p PID) sees the queries alone.
    std::printf("querying: pid %d\n", static_cast<int>(::getpid()));
    // Output to a pipe is buffered, so without the flush a waiting script would not see the line
    // until the loop had ended.
    std::fflush(stdout);
    const auto start = Clock::now();
    std::size_t runs = 0;
    // The clock is checked only between full rounds, so each query runs equally often and the
    // total may go somewhat beyond ten seconds.
    while (seconds_since(start) < 10) {
      for (const QuerySpec& q : profiled) {
        search(q);
        ++runs;
      }
    }
    std::printf("indexed in %.2f s; %zu queries, %.1f us each\n", ours_index_seconds_, runs, seconds_since(start) * 1e6 / static_cast<double>(runs));
    return 0;
  }

  void tokenize_corpus() {
    auto pipeline = ok(ob::tokenizer::tokenizer_for_field(ob::tokenizer::register_default_tokenizers(), "default",
                                                          "name"),
                       "tokenizer");
    tokens_.resize(corpus_.size());
    for (std::size_t i = 0; i < corpus_.size(); ++i) {
      auto stream = pipeline.token_stream(corpus_[i].name);
      while (stream.advance()) {
        tokens_[i].push_back({stream.token().text, stream.token().position});
        // Counts each occurrence, so a name that holds a word twice adds two. make_queries() sorts
        // words into bands by these counts.
        ++doc_freq_[stream.token().text];
      }
    }
  }

  void index_ours() {
    const auto& schema = gs::search_index_schema();
    index_ = std::make_unique<ob::index::Index>(
        ok(ob::index::create_index_with_schema(ours_dir_, schema.schema), "create index"));
    auto writer = gs::create_search_index_writer(*index_);
    if (!writer) {
      throw std::runtime_error("writer: " + writer.error().message);
    }
    using ob::schema::document::NodeType;
    const gs::GlobalSearchFields& f = schema.fields;
    // The clock starts after the index and the writer exist; it covers adding the documents and
    // the commit.
    const auto start = Clock::now();
    for (const Entry& e : corpus_) {
      ob::schema::document::CompactDocument doc(7);
      auto text = [&](std::uint32_t field, std::string_view value) {
        doc.add_field_value(static_cast<std::uint16_t>(field), doc.add_len_prefixed(NodeType::kString, value));
      };
      auto number = [&](std::uint32_t field, std::uint64_t value) {
        doc.add_field_value(static_cast<std::uint16_t>(field), doc.add_fixed(NodeType::kU64, value));
      };
      text(f.path, e.path);
      text(f.name, e.name);
      text(f.name_lower, e.name_lower);
      // The two flags are stored as the numbers 0 and 1, as is done in Xapian's value slots.
      number(f.is_file, e.is_dir ? 0 : 1);
      number(f.is_dir, e.is_dir ? 1 : 0);
      number(f.modified_time, e.modified);
      number(f.size, e.size);
      ok((*writer)->add_document(std::move(doc)), "add");
    }
    ok((*writer)->commit(), "commit");
    ours_index_seconds_ = seconds_since(start);
    // The writer is released before the folder is measured, so its size is taken with no writer
    // open.
    writer->reset();
    ours_bytes_ = folder_bytes(ours_dir_);
  }

  void index_xapian() {
    ::setenv("XAPIAN_FLUSH_THRESHOLD", "100000", 1);
    // The variable is the number of changed documents Xapian gathers before it flushes by itself.
    // It is set before the database is opened, because that is when Xapian reads it.
    std::printf("XAPIAN_FLUSH_THRESHOLD=%s\n", ::getenv("XAPIAN_FLUSH_THRESHOLD"));
    const auto start = Clock::now();
    {
      // The inner block closes the database before its folder is measured. An existing database at
      // this path is overwritten, so document ids start again at 1.
      Xapian::WritableDatabase db(xapian_dir_, Xapian::DB_CREATE_OR_OVERWRITE);
      for (std::size_t i = 0; i < corpus_.size(); ++i) {
        const Entry& e = corpus_[i];
        Xapian::Document doc;
        for (const auto& [token, position] : tokens_[i]) {
          // The prefix keeps name tokens apart from whole paths ("P") and whole lower-case names
          // ("L") in Xapian's single term space; peer() relies on "N". Positions move up by one,
          // so 0 becomes 1.
          doc.add_posting("N" + token, static_cast<Xapian::termpos>(position + 1));
        }
        doc.add_term("P" + e.path);
        doc.add_term("L" + e.name_lower);
        // sortable_serialise gives strings whose byte order is the numeric order, which a value
        // range needs. The sizes and times here are far below 2^53, so a double holds them
        // exactly.
        doc.add_value(0, Xapian::sortable_serialise(e.is_dir ? 0.0 : 1.0));
        doc.add_value(1, Xapian::sortable_serialise(e.is_dir ? 1.0 : 0.0));
        doc.add_value(2, Xapian::sortable_serialise(static_cast<double>(e.modified)));
        doc.add_value(3, Xapian::sortable_serialise(static_cast<double>(e.size)));
        std::string data = e.path;
        // A char appends a real zero byte as separator; the string literal "\0" would append
        // nothing.
        data += '\0';
        data += e.name;
        data += '\0';
        data += e.name_lower;
        data += '\0';
        data += std::to_string(e.modified) + '\0' + std::to_string(e.size) + '\0' + (e.is_dir ? "d" : "f");
        doc.set_data(data);
        // Ids are handed out in order from 1, so corpus entry i becomes document i + 1.
        // peer_matches() subtracts the one again.
        db.add_document(doc);
      }
      db.commit();
      xapian_index_seconds_ = seconds_since(start);
    }
    xapian_bytes_ = folder_bytes(xapian_dir_);
  }

  void open_readers() {
    reader_ = std::make_unique<ob::reader::IndexReader>(ok(ob::reader::build_manual_reader(*index_), "reader"));
    searcher_ = reader_->searcher();
    // Documents entered in corpus order; map each segment's ids back to corpus indexes by path.
    std::unordered_map<std::string_view, std::uint32_t> by_path;
    by_path.reserve(corpus_.size());
    for (std::size_t i = 0; i < corpus_.size(); ++i) by_path.emplace(corpus_[i].path, static_cast<std::uint32_t>(i));
    const auto path_field = static_cast<std::uint16_t>(gs::search_index_schema().fields.path);
    const auto segments = searcher_->segment_readers();
    corpus_index_.resize(segments.size());
    for (std::uint32_t ord = 0; ord < segments.size(); ++ord) {
      // Ids are visited in order with one push each, so corpus_index_[ord][id] is the corpus index
      // of that document.
      for (ob::DocId id = 0; id < segments[ord]->max_doc(); ++id) {
        auto doc = ok(searcher_->doc({ord, id}), "fetch");
        // Starts as "not found", so a missing field, a failed decode and an unknown path all end
        // in the same error below.
        auto found = by_path.end();
        if (auto ref = doc.find_field(path_field)) {
          if (auto value = doc.decode(*ref)) found = by_path.find(value->text);
        }
        if (found == by_path.end()) {
          throw std::runtime_error("stored path of segment " + std::to_string(ord) + " doc " +
                                   std::to_string(id) + " not in the corpus");
        }
        corpus_index_[ord].push_back(found->second);
      }
    }
    xapian_ = std::make_unique<Xapian::Database>(xapian_dir_);
    std::printf("segments: ours %zu, xapian documents %u\n", segments.size(), xapian_->get_doccount());
  }

  // Words in three document-frequency bands, drawn in turn.
  void make_queries() {
    std::vector<std::pair<std::uint32_t, std::string>> by_freq;
    for (const auto& [word, df] : doc_freq_) by_freq.emplace_back(df, word);
    // The hash map has no defined order. Sorting by count and then word fixes the bands, so a seed
    // draws the same queries again.
    std::sort(by_freq.begin(), by_freq.end());
    std::vector<std::string> rare, medium, common;
    const std::size_t n = by_freq.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t df = by_freq[i].first;
      // Counts from 11 to 99 and above 2,000 enter neither band. The 200 most frequent words form
      // the third band, which can overlap the others in a small corpus.
      if (df <= 10) rare.push_back(by_freq[i].second);
      else if (df >= 100 && df <= 2'000) medium.push_back(by_freq[i].second);
    }
    for (std::size_t i = n > 200 ? n - 200 : 0; i < n; ++i) common.push_back(by_freq[i].second);
    // A small corpus may have no word with 100 occurrences, and drawing from an empty band would
    // divide by zero.
    if (medium.empty()) medium = common;
    const std::vector<std::string>* bands[] = {&rare, &medium, &common};
    auto word = [&](std::size_t i) -> const std::string& {
      const auto& band = *bands[i % 3];
      return band[rng_.below(band.size())];
    };
    // Boolean words taken from one entry's name, so AND queries have matches.
    auto co_words = [&](std::size_t want) {
      for (;;) {
        const auto& t = tokens_[rng_.below(tokens_.size())];
        if (t.size() < want) continue;
        std::vector<std::string> out;
        // The offsets can collide: with five tokens, k = 0 picks index 0 to 2 and k = 1 picks 2 to
        // 4. Names can also repeat a word, hence the test for duplicates below.
        for (std::size_t k = 0; k < want; ++k) out.push_back(t[(k * 7 + rng_.below(3)) % t.size()].first);
        std::sort(out.begin(), out.end());
        // std::unique serves only as a test here; a list with duplicates is thrown away and
        // another name is drawn.
        if (std::unique(out.begin(), out.end()) != out.end()) continue;
        return out;
      }
    };
    for (std::size_t i = 0; i < args_.queries; ++i) {
      term_.push_back({Kind::Term, {word(i)}});
      and_.push_back({Kind::And, co_words(2 + i % 2)});
      std::vector<std::string> or_words;
      // Neighbouring words come from different bands: query 0 joins a rare and a medium word,
      // query 1 a medium, a common and a rare one.
      for (std::size_t k = 0; k < 2 + i % 2; ++k) or_words.push_back(word(i + k));
      or_.push_back({Kind::Or, std::move(or_words)});
      const int distance = 1 + static_cast<int>(i % 2);
      fuzzy_.push_back({Kind::Fuzzy, {misspell(word(i), distance)}, distance});
      // The lower end is below 2^34 like the file sizes, and the width is below 2^30.
      const std::uint64_t a = rng_.below(1ull << 34), b = rng_.below(1ull << 30);
      range_.push_back({Kind::Range, {}, 0, a, a + b});
    }
  }

  // `distance` random edits (substitution, deletion, insertion or an adjacent swap) on code points.
  std::string misspell(const std::string& word, int distance) {
    // Works on code points, as within_distance() does, so an edit never splits an accented letter
    // into broken bytes.
    std::u32string cps = nolvo::unicode::code_points(word);
    for (int e = 0; e < distance; ++e) {
      const std::size_t at = rng_.below(cps.size());
      switch (rng_.below(4)) {
        case 0: cps[at] = U'a' + static_cast<char32_t>(rng_.below(26)); break;
        // Deletes only while more than two code points remain, so the word never becomes empty and
        // the draw of `at` stays valid.
        case 1: if (cps.size() > 2) cps.erase(cps.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 2: cps.insert(cps.begin() + static_cast<std::ptrdiff_t>(at), U'a' + static_cast<char32_t>(rng_.below(26))); break;
        // A swap drawn at the last position changes nothing, and a substitution can draw the
        // letter already there, so a word may end up closer than `distance`.
        default: if (at + 1 < cps.size()) std::swap(cps[at], cps[at + 1]); break;
      }
    }
    std::string out;
    for (char32_t c : cps) nolvo::unicode::append_utf8(out, c);
    return out;
  }

  // ---- the two engines' forms of one query ----

  std::unique_ptr<ob::query::Query> ours(const QuerySpec& q) const {
    const ob::schema::Field name{gs::search_index_schema().fields.name};
    auto term = [&](const std::string& w) {
      return std::make_unique<ob::query::TermQuery>(ob::schema::Term::from_field_text(name, w),
                                                    ob::schema::IndexRecordOption::kWithFreqs);
    };
    switch (q.kind) {
      case Kind::Term: return term(q.words[0]);
      case Kind::And:
      case Kind::Or: {
        std::vector<ob::query::BooleanClause> clauses;
        for (const auto& w : q.words) {
          // And requires every clause; Or makes each one optional.
          clauses.push_back({q.kind == Kind::And ? ob::query::Occur::kMust : ob::query::Occur::kShould, term(w)});
        }
        return std::make_unique<ob::query::BooleanQuery>(std::move(clauses));
      }
      case Kind::Fuzzy:
        return std::make_unique<ob::query::FuzzyTermQuery>(ob::schema::Term::from_field_text(name, q.words[0]),
                                                           static_cast<std::uint8_t>(q.distance), true);
      case Kind::Range: {
        const ob::schema::Field size{gs::search_index_schema().fields.size};
        using B = ob::query::Bound<ob::schema::Term>;
        return std::make_unique<ob::query::RangeQuery>(B::included(ob::schema::Term::from_field_u64(size, q.lo)),
                                                       B::included(ob::schema::Term::from_field_u64(size, q.hi)));
      }
    }
    // Each Kind returns above; this satisfies the compiler for values outside the enum.
    return nullptr;
  }

  // The peer's query; a fuzzy query walks the name terms inside the call (it is timed).
  Xapian::Query peer(const QuerySpec& q) const {
    switch (q.kind) {
      case Kind::Term: return Xapian::Query("N" + q.words[0]);
      case Kind::And:
      case Kind::Or: {
        std::vector<Xapian::Query> parts;
        for (const auto& w : q.words) parts.emplace_back("N" + w);
        return Xapian::Query(q.kind == Kind::And ? Xapian::Query::OP_AND : Xapian::Query::OP_OR, parts.begin(),
                             parts.end());
      }
      case Kind::Fuzzy: {
        const auto target = nolvo::unicode::code_points(q.words[0]);
        std::vector<Xapian::Query> matches;
        // Tests every name term in the index against the misspelt word, so the cost grows with the
        // vocabulary.
        for (auto it = xapian_->allterms_begin("N"); it != xapian_->allterms_end("N"); ++it) {
          const std::string term = *it;
          // The "N" prefix is cut off first; left on, it would count as an extra edit.
          if (within_distance(target, nolvo::unicode::code_points(std::string_view(term).substr(1)), q.distance)) {
            matches.emplace_back(term);
          }
        }
        // Treats all matching terms as one and scales their weight to zero, so every hit ranks
        // equally.
        return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT,
                             Xapian::Query(Xapian::Query::OP_SYNONYM, matches.begin(), matches.end()), 0.0);
      }
      case Kind::Range:
        // Slot 3 is where index_xapian() puts the size. Both bounds are inclusive, like those in
        // ours().
        return Xapian::Query(Xapian::Query::OP_VALUE_RANGE, 3, Xapian::sortable_serialise(static_cast<double>(q.lo)),
                             Xapian::sortable_serialise(static_cast<double>(q.hi)));
    }
    return Xapian::Query();
  }

  std::vector<std::uint32_t> ours_matches(const QuerySpec& q) const {
    const auto query = ours(q);
    // Only the set of matches matters for the check, so scoring is left off, as BoolWeight does on
    // the other side.
    const auto scoring = ob::query::ScoringContext::disabled(*searcher_->schema(), searcher_.get());
    return ok(ob::reader::run_search_with_collector(*searcher_, *query, MatchSetCollector{&corpus_index_}, scoring),
              "match set");
  }

  std::vector<std::uint32_t> peer_matches(const QuerySpec& q) const {
    Xapian::Enquire enquire(*xapian_);
    enquire.set_query(peer(q));
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    // Asks for as many hits as there are documents, so the match set is never cut short.
    const Xapian::MSet mset = enquire.get_mset(0, xapian_->get_doccount());
    std::vector<std::uint32_t> out;
    out.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it) out.push_back(*it - 1);
    std::sort(out.begin(), out.end());
    return out;
  }

  bool cross_check() {
    const auto start = Clock::now();
    bool all_equal = true;
    std::size_t checked = 0, total_matches = 0;
    for (const auto* set : {&term_, &and_, &or_, &fuzzy_, &range_}) {
      for (const QuerySpec& q : *set) {
        const auto a = ours_matches(q);
        const auto b = peer_matches(q);
        ++checked;
        total_matches += a.size();
        // Compares the sorted corpus indexes themselves, so equal counts with different documents
        // still fail. The loop goes on, and every mismatch is listed.
        if (a != b) {
          all_equal = false;
          std::printf("MISMATCH %s: ours %zu, xapian %zu\n", describe(q).c_str(), a.size(), b.size());
        }
      }
    }
    std::printf("cross-check: %zu queries, %zu matches in all, %.1f s\n", checked, total_matches,
                seconds_since(start));
    return all_equal;
  }

  static std::string describe(const QuerySpec& q) {
    // Indexed by the enum's value, so the order must follow Kind.
    static const char* const kNames[] = {"term", "and", "or", "fuzzy", "range"};
    std::string out = kNames[static_cast<int>(q.kind)];
    for (const auto& w : q.words) out += " " + w;
    if (q.kind == Kind::Fuzzy) out += " ~" + std::to_string(q.distance);
    if (q.kind == Kind::Range) out += " [" + std::to_string(q.lo) + ", " + std::to_string(q.hi) + "]";
    return out;
  }

  // ---- timing ----

  struct ClassResult {
    std::string name;
    Latencies ours, peer;
    std::size_t ours_hits = 0, peer_hits = 0;
  };

  void time_class(const char* name, const std::vector<QuerySpec>& set, std::size_t k) {
    ClassResult result;
    result.name = name;
    const auto collector = ob::collector::check_top_k_limit(k);
    Xapian::Enquire enquire(*xapian_);
    // A k1 of 1.2 and a b of 0.75 are the customary BM25 settings; a k2 of 0 switches off the
    // extra correction for document length.
    enquire.set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0.75, 0.5));
    for (int pass = 0; pass < 2; ++pass) {
      for (const QuerySpec& q : set) {
        // Both timers include building the query, so each engine pays for its own fuzzy expansion.
        auto start = Clock::now();
        const auto query = ours(q);
        const auto scoring = ob::query::ScoringContext::enabled(*searcher_);
        const auto hits = ok(ob::reader::run_search_with_collector(*searcher_, *query, collector, scoring), "search");
        const double ours_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        start = Clock::now();
        enquire.set_query(peer(q));
        const Xapian::MSet mset = enquire.get_mset(0, static_cast<Xapian::doccount>(k));
        const double peer_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (pass == 1) {
          result.ours.micros.push_back(ours_us);
          result.peer.micros.push_back(peer_us);
          // Hits are capped at `k` per query, so these totals show how many results were returned,
          // not how many documents matched.
          result.ours_hits += hits.size();
          result.peer_hits += mset.size();
        }
      }
    }
    classes_.push_back(std::move(result));
  }

  void run_timed() {
    time_class("term top 100", term_, 100);
    // The same term queries with a far larger limit, which shows what returning long result lists
    // costs.
    time_class("term top 100000", term_, 100'000);
    time_class("boolean and top 100", and_, 100);
    time_class("boolean or top 100", or_, 100);
    time_class("fuzzy top 100", fuzzy_, 100);
    time_class("range top 100", range_, 100);
  }

  // "term top 100" becomes "term_top_100", so each ratio has a name without blanks.
  static std::string key(const std::string& name) {
    std::string out;
    for (char c : name) out += c == ' ' ? '_' : c;
    return out;
  }

  void report() {
    std::printf("\n%-22s %14s %14s\n", "metric", "obrinda", "xapian");
    std::printf("%-22s %14.3f %14.3f\n", "indexing (s)", ours_index_seconds_, xapian_index_seconds_);
    std::printf("%-22s %14llu %14llu\n", "index size (bytes)", static_cast<unsigned long long>(ours_bytes_),
                static_cast<unsigned long long>(xapian_bytes_));
    for (ClassResult& c : classes_) {
      std::printf("%-22s %14.1f %14.1f   p50 us (hits %zu / %zu)\n", c.name.c_str(), c.ours.percentile(0.5),
                  c.peer.percentile(0.5), c.ours_hits, c.peer_hits);
      std::printf("%-22s %14.1f %14.1f   p99 us\n", "", c.ours.percentile(0.99), c.peer.percentile(0.99));
    }
    std::printf("\n");
    std::printf("ratio indexing_time = %.3f   (goal <= 1.0)\n", ours_index_seconds_ / xapian_index_seconds_);
    std::printf("ratio index_size = %.3f\n", static_cast<double>(ours_bytes_) / static_cast<double>(xapian_bytes_));
    // Ratios are ours over Xapian's, so smaller is better: 50 us against 125 us prints 0.400 and
    // meets the goal of 0.5.
    for (ClassResult& c : classes_) {
      std::printf("ratio p50_%s = %.3f   (goal <= 0.5)\n", key(c.name).c_str(),
                  c.ours.percentile(0.5) / c.peer.percentile(0.5));
      std::printf("ratio p99_%s = %.3f\n", key(c.name).c_str(), c.ours.percentile(0.99) / c.peer.percentile(0.99));
    }
  }

  Args args_;
  SplitMix64 rng_;
  std::string ours_dir_, xapian_dir_;
  std::vector<Entry> corpus_;
  // One list per corpus entry, at the same index as in corpus_, holding each token with its
  // position.
  std::vector<std::vector<std::pair<std::string, std::size_t>>> tokens_;
  std::unordered_map<std::string, std::uint32_t> doc_freq_;
  // Members are destroyed in reverse order, so the searcher goes first, then the reader, then the
  // index they were made from.
  std::unique_ptr<ob::index::Index> index_;
  std::unique_ptr<ob::reader::IndexReader> reader_;
  ob::reader::SharedSearcher searcher_;
  std::vector<std::vector<std::uint32_t>> corpus_index_;
  std::unique_ptr<Xapian::Database> xapian_;
  std::vector<QuerySpec> term_, and_, or_, fuzzy_, range_;
  std::vector<ClassResult> classes_;
  double ours_index_seconds_ = 0, xapian_index_seconds_ = 0;
  std::uint64_t ours_bytes_ = 0, xapian_bytes_ = 0;
};

}  // namespace

// The function-level try also covers argument parsing and construction. Because the exception is
// caught here, the stack unwinds and the temporary folder is removed. Errors return 2, which keeps
// them apart from the 1 of a failed cross-check.
int main(int argc, char** argv) try {
  Bench bench(parse_args(argc, argv));
  return bench.run();
} catch (const std::exception& error) {
  std::fprintf(stderr, "stopped: %s\n", error.what());
  return 2;
}
