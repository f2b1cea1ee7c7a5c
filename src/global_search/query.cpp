#include "src/global_search/query.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <shared_mutex>
#include <unordered_map>

#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "obrinda/obrinda.hpp"
#include "platform/fs.hpp"
#include "src/dir_reader/entry.hpp"
#include "src/dir_reader/json_text.hpp"
#include "runtime/parallel_for.hpp"
#include "src/dir_reader/path_text.hpp"
#include "src/global_search/internal/answer_cache.hpp"
#include "src/global_search/internal/candidate_facts.hpp"
#include "src/global_search/internal/damaged_index.hpp"
#include "src/global_search/internal/scoring.hpp"
#include "src/global_search/internal/status.hpp"

namespace nolvo::global_search {
namespace {

namespace ob = obrinda;
using ob::query::BooleanClause;
using ob::query::Occur;
using ob::schema::document::CompactDocument;

// The present values of `slots`, in order. Sized once: up to 100,000 candidates, whose doubling
// copies would briefly hold half as many again.
template <class T>
std::vector<T> take_present(std::vector<std::optional<T>>& slots) {
  std::vector<T> out;
  out.reserve(static_cast<size_t>(std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); })));
  for (auto& slot : slots) {
    if (slot) out.push_back(std::move(*slot));
  }
  return out;
}

// Runs `build(i)` (giving an optional T) for every index on the data-parallel pool; the present
// results in index order.
template <class T, class F>
std::vector<T> parallel_filter_map(size_t count, const F& build) {
  std::vector<std::optional<T>> slots(count);
  runtime::parallel_for(count, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) slots[i] = build(i);
  });
  return take_present(slots);
}

template <class T>
void sort_by_score(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.score > b.score; });
}


std::unique_ptr<ob::query::Query> fuzzy_name_term(ob::schema::Field field, std::string_view word, uint8_t distance) {
  return std::make_unique<ob::query::FuzzyTermQuery>(ob::schema::make_text_term(field, word), distance, true, false);
}

bool holds_word_separator(std::string_view token) { return token.find_first_of(".-_") != std::string_view::npos; }

}  // namespace

std::string score_json_text(float score) {
  if (!std::isfinite(score)) return "null";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, score);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

void append_global_search_hit(std::string& out, const GlobalSearchHit& hit) {
  dir_reader::append_entry_fields(out, {.name = hit.name,
                                        .ext = hit.ext ? std::optional<std::string_view>(*hit.ext) : std::nullopt,
                                        .path = hit.path,
                                        .size = hit.size,
                                        .item_count = std::nullopt,
                                        .modified_time = hit.modified_time,
                                        .accessed_time = hit.accessed_time,
                                        .created_time = hit.created_time,
                                        .mime = std::nullopt,
                                        .is_file = hit.is_file,
                                        .is_dir = hit.is_dir,
                                        .is_symlink = hit.is_symlink,
                                        .is_hidden = hit.is_hidden});
  out += ",\"score\":";
  out += score_json_text(hit.score);
  out += '}';
}

std::string serialize_global_search_hits(std::span<const GlobalSearchHit> hits) {
  std::string out = "[";
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += ',';
    append_global_search_hit(out, hits[i]);
  }
  out += ']';
  return out;
}

Result<void> check_search_query_bounds(std::string_view query) {
  const std::string_view trimmed = unicode::trim(query);
  // Characters: the bytes that start a UTF-8 sequence.
  const auto chars = static_cast<size_t>(
      std::count_if(trimmed.begin(), trimmed.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (chars <= kMaxQueryChars && name_words(trimmed).size() <= kMaxQueryWords) return {};
  return fail("Search query is too long: at most " + std::to_string(kMaxQueryWords) + " words and " +
                  std::to_string(kMaxQueryChars) + " characters",
              ErrorKind::kInvalidInput);
}

std::string normalize_search_query(std::string_view query) { return dir_reader::lower_text(unicode::trim(query)); }

float default_score_threshold(std::string_view normalized_query) {
  const size_t n = normalized_query.size();
  if (n >= 1 && n <= 3) return 0.9f;
  if (n >= 4 && n <= 6) return 0.65f;
  if (n >= 7 && n <= 9) return 0.55f;
  return 0.5f;
}

bool query_terms_all_in_name(std::string_view query, std::string_view name) {
  const std::string q = normalize_search_query(query);
  const std::vector<std::string_view> query_words = name_words(q);
  if (query_words.empty()) return true;
  const std::string n = normalize_search_query(name);
  const std::vector<std::string_view> words = name_words(n);
  if (words.empty()) return false;
  return std::all_of(query_words.begin(), query_words.end(), [&](std::string_view w) {
    return std::find(words.begin(), words.end(), w) != words.end();
  });
}

std::unique_ptr<ob::query::Query> build_name_query(const GlobalSearchFields& fields, std::string_view query,
                                                   bool exact_match, bool typo_tolerance) {
  // The terms of `name` come from the tokenizer's lower-casing (each character mapped alone), so
  // the query's words are lower-cased by the same function.
  std::string q;
  ob::tokenizer::append_lower_case(unicode::trim(query), q);
  if (q.empty()) return std::make_unique<ob::query::AllQuery>();
  const ob::schema::Field field{fields.name};
  const std::vector<std::string_view> words = name_words(q);

  std::vector<BooleanClause> clauses;
  if (exact_match) {
    if (words.empty()) return std::make_unique<ob::query::AllQuery>();
    auto term = [&](std::string_view word) {
      return std::make_unique<ob::query::TermQuery>(ob::schema::make_text_term(field, word),
                                                    ob::schema::IndexRecordOption::kBasic);
    };
    if (words.size() == 1) return term(words.front());
    for (std::string_view word : words) clauses.push_back({Occur::kMust, term(word)});
    return std::make_unique<ob::query::BooleanQuery>(std::move(clauses));
  }

  const uint8_t distance = typo_tolerance ? 2 : 1;
  for (std::string_view word : words) clauses.push_back({Occur::kShould, fuzzy_name_term(field, word, distance)});
  for (std::string_view token : unicode::split_white_space(q)) {
    if (holds_word_separator(token)) clauses.push_back({Occur::kShould, fuzzy_name_term(field, token, distance)});
  }
  return std::make_unique<ob::query::BooleanQuery>(std::move(clauses));
}

namespace {

struct CandidateMatch {
  std::string_view path;
  std::string_view name;
  float score = 0.0f;
  bool is_file = false;
  bool is_dir = false;
};

// The name score of a readable document that passes the kind, exact-word and score filters; with
// a `floor` above the threshold, nothing also for a score below the floor.
std::optional<float> passing_score(const DocumentFacts& facts, const SearchHitContext& context, NameScorer& scorer,
                                   float floor = -std::numeric_limits<float>::infinity()) {
  const GlobalSearchQueryOptions& options = context.options;
  if (!((facts.is_file && options.include_files) || (facts.is_dir && options.include_directories))) return std::nullopt;
  if (options.exact_match && !query_terms_all_in_name(context.query, facts.name)) return std::nullopt;
  const float bar = context.threshold < floor ? floor : context.threshold;
  const float score = facts.lowered_ascii_name ? scorer.score_lowered_ascii_at_least(*facts.lowered_ascii_name, bar)
                                               : scorer.score_at_least(facts.name, bar);
  if (bar > score) return std::nullopt;
  return score;
}

// The filters of one stored document; the views point into `doc`.
std::optional<CandidateMatch> match_candidate(const CompactDocument& doc, const SearchHitContext& context,
                                             NameScorer& scorer) {
  std::string root;
  const DocumentFacts facts = read_document_facts(doc, context.fields, context.ignore, root);
  if (!facts.usable) return std::nullopt;
  auto score = passing_score(facts, context, scorer);
  if (!score) return std::nullopt;
  return CandidateMatch{*stored_text(doc, context.fields.path), facts.name, *score, facts.is_file, facts.is_dir};
}

}  // namespace

std::optional<GlobalSearchHit> build_search_hit(ob::HitAddress candidate, const SearchHitContext& context) {
  auto doc = context.searcher.doc(candidate);
  if (!doc) return std::nullopt;
  NameScorer scorer(context.query);
  auto match = match_candidate(*doc, context, scorer);
  if (!match) return std::nullopt;
  GlobalSearchHit hit;
  hit.name = std::string(match->name);
  hit.ext = dir_reader::entry_ext(match->path);
  hit.path = std::string(match->path);
  hit.size = stored_u64(*doc, context.fields.size).value_or(0);
  hit.modified_time = stored_u64(*doc, context.fields.modified_time).value_or(0);
  hit.is_file = match->is_file;
  hit.is_dir = match->is_dir;
  hit.score = match->score;
  return hit;
}

namespace {

// One thread's reader of candidates in address order: each store block is decompressed once for
// the run of candidates in it, and every document decodes into the same buffers. Answers what
// Searcher::doc answers.
class CandidateDocReader {
 public:
  explicit CandidateDocReader(const ob::reader::Searcher& searcher) : searcher_(searcher) {}

  // The candidate's document, valid until the next call; nothing when it cannot be read.
  const CompactDocument* read(ob::HitAddress address) {
    const auto stores = searcher_.store_readers();
    if (address.segment_ord >= stores.size()) return nullptr;
    if (!fetcher_ || segment_ord_ != address.segment_ord) {
      fetcher_.emplace(*stores[address.segment_ord]);
      segment_ord_ = address.segment_ord;
    }
    auto fetched = ob::core::run_noting_damage([&] { return fetcher_->fetch(address.doc_id, doc_); });
    if (!fetched) {
      fetcher_.reset();  // a block read under damage is not kept
      return nullptr;
    }
    return &doc_;
  }

 private:
  const ob::reader::Searcher& searcher_;
  std::optional<ob::store::SequentialDocFetcher> fetcher_;
  uint32_t segment_ord_ = 0;
  CompactDocument doc_;
};

// Numbers for the distinct roots of one query's candidates, handed out by the threads that
// score them; a thread asks only when its root changes.
class RootNumbers {
 public:
  uint32_t number(const std::string& root) {
    MutexLock lock(&mutex_);
    auto [it, added] = numbers_.try_emplace(root, static_cast<uint32_t>(numbers_.size()));
    return it->second;
  }
  size_t count() {
    MutexLock lock(&mutex_);
    return numbers_.size();
  }

 private:
  Mutex mutex_;
  std::unordered_map<std::string, uint32_t> numbers_ NOLVO_GUARDED_BY(mutex_);
};

// The candidates' addresses in the order given, the list of hits given back: packed into 32 bits
// each where the searcher's segments allow (4 bytes a candidate instead of 12), else whole.
class CandidateAddresses {
 public:
  explicit CandidateAddresses(std::vector<ob::collector::ScoredHit>&& candidates) {
    uint64_t segments = 0;
    uint64_t max_doc = 0;
    for (const auto& [score, address] : candidates) {
      segments = std::max<uint64_t>(segments, uint64_t{address.segment_ord} + 1);
      max_doc = std::max<uint64_t>(max_doc, uint64_t{address.doc_id} + 1);
    }
    packing_ = ob::collector::AddressPacking::fit(segments, max_doc);
    if (packing_) {
      packed_.reserve(candidates.size());
      for (const auto& [score, a] : candidates) packed_.push_back(packing_->pack(a.segment_ord, a.doc_id));
    } else {
      wide_.reserve(candidates.size());
      for (const auto& [score, a] : candidates) wide_.push_back(a);
    }
    std::vector<ob::collector::ScoredHit>().swap(candidates);
  }

  size_t size() const { return packing_ ? packed_.size() : wide_.size(); }
  ob::HitAddress operator[](size_t i) const { return packing_ ? packing_->unpack(packed_[i]) : wide_[i]; }

 private:
  std::optional<ob::collector::AddressPacking> packing_;
  std::vector<uint32_t> packed_;     // while packing_ holds
  std::vector<ob::HitAddress> wide_;  // otherwise
};

// The engine's ranked hits put in address order. Equal engine scores rank by the lower address,
// so the hits are runs of ascending addresses, one per score (a list of one score, as when every
// fuzzy clause scores alike, is in address order already); the runs are merged pairwise.
void into_address_order(std::vector<ob::collector::ScoredHit>& hits) {
  std::vector<size_t> run_starts{0};
  for (size_t i = 1; i < hits.size(); ++i) {
    if (!(hits[i - 1].second < hits[i].second)) run_starts.push_back(i);
  }
  run_starts.push_back(hits.size());
  const auto by_address = [](const ob::collector::ScoredHit& a, const ob::collector::ScoredHit& b) {
    return a.second < b.second;
  };
  while (run_starts.size() > 2) {
    size_t kept = 0;
    for (size_t r = 0; r + 1 < run_starts.size(); r += 2) {
      if (r + 2 < run_starts.size()) {
        std::inplace_merge(hits.begin() + static_cast<std::ptrdiff_t>(run_starts[r]),
                           hits.begin() + static_cast<std::ptrdiff_t>(run_starts[r + 1]),
                           hits.begin() + static_cast<std::ptrdiff_t>(run_starts[r + 2]), by_address);
      }
      run_starts[kept++] = run_starts[r];
    }
    run_starts[kept++] = run_starts.back();
    run_starts.resize(kept);
  }
}

// The candidates in address order and their engine scores. A candidate's place in the engine's
// ranking is its engine score (higher first), then its address: no list in that order is made.
struct AddressedCandidates {
  explicit AddressedCandidates(std::vector<ob::collector::ScoredHit>&& hits) : engine_scores(hits.size()), addresses([&] {
    for (size_t i = 0; i < hits.size(); ++i) engine_scores[i] = hits[i].first;
    return std::move(hits);
  }()) {}
  size_t size() const { return addresses.size(); }
  // Whether candidate a comes before candidate b in the engine's ranking.
  bool engine_ranks_before(size_t a, size_t b) const {
    const auto order = ob::query::compare_scores(engine_scores[a], engine_scores[b]);
    return order != 0 ? order > 0 : a < b;
  }
  std::vector<float> engine_scores;
  CandidateAddresses addresses;
};

// A candidate's score and root number; its index is its place. 8 bytes for each of up to 100,000
// candidates, where a ScoredCandidate takes 16.
struct CandidateSlot {
  float score = 0.0f;
  uint32_t root = 0;
};
constexpr uint32_t kNoHitRoot = std::numeric_limits<uint32_t>::max();  // the candidate gives no hit

struct ScoredSlots {
  std::vector<CandidateSlot> slots;  // one per candidate, in candidate order
  size_t roots = 0;                  // distinct roots among the hits
};

// A warming query (answer_warmer.hpp): runs on the warming thread alone, and gives up as soon as
// a real query wants the machine; `cut` then tells that its answer is partial.
struct WarmRun {
  const AnswerWarmer& warmer;
  bool cut = false;
  bool stop() {
    if (!cut && warmer.interrupted()) cut = true;
    return cut;
  }
};

// The lowest score a hit of the first root (number 0) needs to be kept, from the hits scored so
// far: once `limit` of them score s or more, one scoring below s ranks after all of them and is
// never among the root's `limit` best. Runs of candidates keep the best `limit` scores they
// have seen in heaps handed from run to run (one per thread at work, so each heap gathers the
// hits of many runs); the highest floor a heap has found holds for all.
class HitScoreFloor {
 public:
  explicit HitScoreFloor(uint64_t limit) : limit_(limit) {}
  float floor() const { return floor_.load(std::memory_order_relaxed); }

  // One run's use of a heap of best scores.
  class Run {
   public:
    explicit Run(HitScoreFloor& shared) : shared_(shared), best_(shared.take()) {}
    ~Run() { shared_.give_back(std::move(best_)); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    float floor() const { return shared_.floor(); }
    void add(float score) {
      const auto higher = std::greater<float>();
      if (best_.size() < shared_.limit_) {
        best_.push_back(score);
        std::push_heap(best_.begin(), best_.end(), higher);
        if (best_.size() < shared_.limit_) return;
      } else if (score > best_.front()) {
        std::pop_heap(best_.begin(), best_.end(), higher);
        best_.back() = score;
        std::push_heap(best_.begin(), best_.end(), higher);
      } else {
        return;
      }
      shared_.raise(best_.front());
    }

   private:
    HitScoreFloor& shared_;
    std::vector<float> best_;  // a heap, the lowest on top
  };

 private:
  std::vector<float> take() {
    MutexLock lock(&mutex_);
    if (free_.empty()) return {};
    std::vector<float> heap = std::move(free_.back());
    free_.pop_back();
    return heap;
  }
  void give_back(std::vector<float>&& heap) {
    MutexLock lock(&mutex_);
    free_.push_back(std::move(heap));
  }
  void raise(float floor) {
    float seen = floor_.load(std::memory_order_relaxed);
    while (seen < floor && !floor_.compare_exchange_weak(seen, floor, std::memory_order_relaxed)) {
    }
  }

  const uint64_t limit_;
  std::atomic<float> floor_{-std::numeric_limits<float>::infinity()};
  Mutex mutex_;
  std::vector<std::vector<float>> free_ NOLVO_GUARDED_BY(mutex_);
};

// The score and root of every candidate that would give a hit (what build_search_hit decides,
// without building it), visited in address order on the data-parallel pool; a candidate of the
// first root that cannot be among its `limit` best (HitScoreFloor) gives none, and is not scored
// to the end. The documents' facts come from `facts` when it has them (null: every document is
// read). A warming query (`warm` not null) runs on the calling thread alone and stops early when
// told to.
ScoredSlots score_candidates(const CandidateAddresses& candidates, const SearchHitContext& context,
                             CandidateFactsCache* facts, WarmRun* warm, uint64_t limit) {
  std::vector<CandidateSlot> slots(candidates.size(), CandidateSlot{0.0f, kNoHitRoot});
  RootNumbers roots;
  // Only where the limit cuts: fewer candidates than it all give their hits.
  const bool floored = limit > 0 && limit < candidates.size();
  HitScoreFloor floor(limit);
  // Runs of candidates large enough that a thread's scorer and block are set up once per run, many
  // enough to keep every thread busy.
  constexpr size_t kRuns = 64;
  const size_t runs = std::min(candidates.size(), kRuns);
  auto score_runs = [&](size_t first_run, size_t end_run) {
    const size_t begin = first_run * candidates.size() / runs;
    const size_t end = end_run * candidates.size() / runs;
    CandidateDocReader reader(context.searcher);
    std::optional<IgnoredPathChecker> ignored;  // made when a document is read
    NameScorer scorer(context.query);
    const BlockFacts* block = nullptr;
    uint32_t block_segment = 0;
    std::string root_text;
    std::string last_root;
    uint32_t last_number = 0;
    bool numbered = false;
    HitScoreFloor::Run floor_run(floor);
    for (size_t k = begin; k < end; ++k) {
      if (warm && k % 1024 == 0 && warm->stop()) return;
      const size_t i = k;
      const ob::HitAddress address = candidates[i];
      if (facts && !(block && block_segment == address.segment_ord && address.doc_id >= block->doc_start() &&
                     address.doc_id < block->doc_end())) {
        block = facts->block_of(context.searcher, address);
        block_segment = address.segment_ord;
      }
      DocumentFacts doc_facts;
      if (block) {
        doc_facts = block->at(address.doc_id);
      } else {
        const CompactDocument* doc = reader.read(address);
        if (!doc) continue;
        if (!ignored) ignored.emplace(context.ignore);
        doc_facts = read_document_facts(*doc, context.fields, *ignored, root_text);
      }
      if (!doc_facts.usable) continue;
      // The root is known before scoring where it is the last one numbered.
      const bool first_root = floored && numbered && last_number == 0 && doc_facts.root == last_root;
      auto score = first_root ? passing_score(doc_facts, context, scorer, floor_run.floor())
                              : passing_score(doc_facts, context, scorer);
      if (!score) continue;
      if (!numbered || doc_facts.root != last_root) {
        last_root = doc_facts.root;
        last_number = roots.number(last_root);
        numbered = true;
      }
      if (floored && last_number == 0) floor_run.add(*score);
      slots[i] = CandidateSlot{*score, last_number};
    }
  };
  if (warm) {
    if (runs > 0) score_runs(0, runs);
  } else {
    runtime::parallel_for(runs, score_runs);
  }
  return ScoredSlots{std::move(slots), roots.count()};
}

}  // namespace

namespace {

// The order a stable sort by score gives: by score, then by candidate index, a total order.
constexpr auto candidate_ranks_before = [](const ScoredCandidate& a, const ScoredCandidate& b) {
  return a.score != b.score ? a.score > b.score : a.index < b.index;
};

// The `limit` best of `group` (in candidate order) in that order; only the kept ones need sorting.
void keep_best(std::vector<ScoredCandidate>& group, uint64_t limit) {
  if (group.size() > limit) {
    const auto cut = group.begin() + static_cast<std::ptrdiff_t>(limit);
    std::nth_element(group.begin(), cut, group.end(), candidate_ranks_before);
    group.resize(limit);
  }
  std::sort(group.begin(), group.end(), candidate_ranks_before);
}

}  // namespace

std::vector<ScoredCandidate> limit_hits_per_root(std::vector<ScoredCandidate> scored, uint64_t limit) {
  // One root (always so on Linux): cut and sorted in place, without a second copy of the candidates.
  if (std::all_of(scored.begin(), scored.end(), [&](const ScoredCandidate& c) { return c.root == scored.front().root; })) {
    keep_best(scored, limit);
    scored.shrink_to_fit();  // the room of every candidate goes before the hits are built
    return scored;
  }
  std::vector<std::vector<ScoredCandidate>> groups;
  std::unordered_map<uint32_t, size_t> group_of_root;
  for (ScoredCandidate& c : scored) {
    auto [it, added] = group_of_root.try_emplace(c.root, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(std::move(c));
  }
  std::vector<ScoredCandidate> out;
  for (auto& group : groups) {
    keep_best(group, limit);
    std::move(group.begin(), group.end(), std::back_inserter(out));
  }
  sort_by_score(out);
  return out;
}

namespace {

// What limit_hits_per_root gives for the candidates that give hits, in the engine's order; the
// kept ones by their place in `candidates`. With one root (always so on Linux) the `limit` best
// are picked straight from the slots, without a list of every hit.
std::vector<ScoredCandidate> keep_candidates(const ScoredSlots& scored, const AddressedCandidates& candidates,
                                             uint64_t limit) {
  const std::vector<CandidateSlot>& slots = scored.slots;
  if (scored.roots > 1) {
    // The hits numbered in the engine's order, as limit_hits_per_root takes them.
    std::vector<size_t> hit_places;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].root != kNoHitRoot) hit_places.push_back(i);
    }
    std::sort(hit_places.begin(), hit_places.end(),
              [&](size_t a, size_t b) { return candidates.engine_ranks_before(a, b); });
    std::vector<ScoredCandidate> hits;
    hits.reserve(hit_places.size());
    for (size_t rank = 0; rank < hit_places.size(); ++rank) {
      hits.push_back({slots[hit_places[rank]].score, slots[hit_places[rank]].root, rank});
    }
    std::vector<ScoredCandidate> kept = limit_hits_per_root(std::move(hits), limit);
    for (ScoredCandidate& c : kept) c.index = hit_places[c.index];
    return kept;
  }
  // keep_best's order over places: by score, then the engine's order, a total order.
  const auto ranks_before = [&](const ScoredCandidate& a, const ScoredCandidate& b) {
    return a.score != b.score ? a.score > b.score : candidates.engine_ranks_before(a.index, b.index);
  };
  // A heap of the best so far, the worst of them on top; sorted, they are keep_best's answer (a
  // total order picks the same ones).
  std::vector<ScoredCandidate> best;
  if (limit == 0) return best;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].root == kNoHitRoot) continue;
    const ScoredCandidate c{slots[i].score, slots[i].root, i};
    if (best.size() < limit) {
      best.push_back(c);
      std::push_heap(best.begin(), best.end(), ranks_before);
    } else if (ranks_before(c, best.front())) {
      std::pop_heap(best.begin(), best.end(), ranks_before);
      best.back() = c;
      std::push_heap(best.begin(), best.end(), ranks_before);
    }
  }
  std::sort_heap(best.begin(), best.end(), ranks_before);
  return best;
}

// The K best of the segments' hits (each list in address order, the lists in segment order) by
// the engine's ranking, in address order: those above the K-th best score, and of those at it
// the first. What merging the lists by rank keeps, without ranking them.
std::vector<ob::collector::ScoredHit> best_in_address_order(std::vector<ob::collector::SegmentHits>& parts,
                                                            size_t k) {
  std::vector<ob::collector::ScoredHit> out;
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  out.reserve(std::min(total, k));
  if (total <= k) {
    for (auto& part : parts) {
      out.insert(out.end(), part.begin(), part.end());
      ob::collector::SegmentHits().swap(part);
    }
    return out;
  }
  if (k == 0) return out;
  std::vector<float> scores;
  scores.reserve(total);
  for (const auto& part : parts) {
    for (const auto& hit : part) scores.push_back(hit.first);
  }
  const auto higher = [](float a, float b) { return ob::query::compare_scores(a, b) > 0; };
  std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(k - 1), scores.end(), higher);
  const float kth = scores[k - 1];
  const size_t above = static_cast<size_t>(std::count_if(scores.begin(), scores.end(), [&](float s) { return higher(s, kth); }));
  std::vector<float>().swap(scores);
  size_t ties = k - above;
  for (auto& part : parts) {
    for (const auto& hit : part) {
      const auto order = ob::query::compare_scores(hit.first, kth);
      if (order > 0 || (order == 0 && ties > 0)) {
        if (order == 0) --ties;
        out.push_back(hit);
      }
    }
    ob::collector::SegmentHits().swap(part);
  }
  return out;
}

// Step 9, the candidates in address order. While a person types (`spread`) the segments are
// collected at once on the pool, each on its thread, and the K best by the engine's ranking
// taken from them (the first failure in segment order reported): what its one-thread search
// gives. A warming query (`warm`) collects them the same way one after another on its own
// thread, and gives up between two segments once a real query wants the machine (nothing then,
// `warm` cut): a segment of a large index takes milliseconds, the whole search several times
// that. Else that search, its ranked hits put in address order.
ob::core::EngineResult<std::vector<ob::collector::ScoredHit>> collect_candidates(
    const ob::reader::Searcher& searcher, const ob::query::Query& query,
    const ob::collector::TopScoreCollector& collector, bool spread, WarmRun* warm) {
  const auto segments = searcher.segment_readers();
  const ob::query::ScoringContext scoring = ob::query::ScoringContext::enabled(searcher);
  if (!(spread || warm) || segments.size() < 2 || collector.offset != 0) {
    auto ranked = ob::reader::run_search_with_collector(searcher, query, collector, scoring);
    if (ranked) into_address_order(*ranked);
    return ranked;
  }
  auto compiled = ob::core::run_noting_damage([&] { return query.compile(scoring); });
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // A segment's hits in address order (a traversal hands them in document order, and the
  // collector keeps that order; sorted otherwise).
  const auto collect = [&](size_t ord) {
    return ob::core::run_noting_damage([&]() -> ob::core::EngineResult<ob::collector::SegmentHits> {
      auto hits = collector.collect_segment(**compiled, static_cast<uint32_t>(ord), *segments[ord]);
      if (hits && !std::is_sorted(hits->begin(), hits->end(), [](const auto& a, const auto& b) { return a.second < b.second; })) {
        std::sort(hits->begin(), hits->end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      }
      return hits;
    });
  };
  std::vector<ob::collector::SegmentHits> hits;
  hits.reserve(segments.size());
  if (warm) {
    for (size_t ord = 0; ord < segments.size(); ++ord) {
      if (warm->stop()) return std::vector<ob::collector::ScoredHit>{};
      auto part = collect(ord);
      if (!part) return std::unexpected(std::move(part.error()));
      hits.push_back(std::move(*part));
    }
    return best_in_address_order(hits, collector.top_k());
  }
  std::vector<std::optional<ob::core::EngineResult<ob::collector::SegmentHits>>> parts(segments.size());
  runtime::parallel_for(segments.size(), [&](size_t begin, size_t end) {
    for (size_t ord = begin; ord < end; ++ord) parts[ord] = collect(ord);
  });
  for (auto& part : parts) {
    if (!*part) return std::unexpected(std::move(part->error()));
    hits.push_back(std::move(**part));
  }
  return best_in_address_order(hits, collector.top_k());
}

// What a query's answer is kept under (answer_cache.hpp): its normalised text, the threshold it
// filters by, its key and the stamp of the index files.
struct KeptAnswer {
  KeptAnswer(std::string_view app_data_dir, std::string_view query, const GlobalSearchQueryOptions& options)
      : q(normalize_search_query(query)),
        threshold(options.min_score_threshold.value_or(default_score_threshold(q))),
        key(AnswerKey::of(query, options, threshold)),
        stamp(index_files_stamp(global_search_dir(app_data_dir) + "/index")) {}
  const std::string q;
  const float threshold;
  const AnswerKey key;
  const uint64_t stamp;
};

// Steps 8 to 15 without building the hits: the candidates of the answer, in answer order.
ob::core::EngineResult<std::vector<ob::HitAddress>> kept_candidates(GlobalSearchState& state,
                                                                    const ob::reader::SharedSearcher& searcher,
                                                                    const GlobalSearchFields& fields,
                                                                    std::string_view query, const KeptAnswer& asked,
                                                                    const GlobalSearchQueryOptions& options,
                                                                    WarmRun* warm) {
  // The facts of the documents' store blocks, kept for the queries on this searcher after its
  // first (null for that one: a lone query, which holds as little as it can) or after warming.
  const std::shared_ptr<CandidateFactsCache> facts =
      state.candidate_facts().for_searcher(searcher, fields, warm != nullptr);
  // Built from the query as given: its terms take the tokenizer's lower-casing, not q's.
  auto engine_query = build_name_query(fields, query, options.exact_match, options.typo_tolerance);
  ob::collector::TopScoreCollector collector = ob::collector::check_top_k_limit(kQueryCandidateLimit);
  collector.frugal = facts == nullptr;
  collector.early_threshold = true;  // fuzzy unions: most candidates score alike
  // Spread over the pool when typing (facts kept), not when warming (one thread at the lowest
  // priority) nor for a lone query (which holds one segment's hits at a time).
  auto candidates = collect_candidates(*searcher, *engine_query, collector, facts != nullptr && warm == nullptr, warm);
  if (!candidates) return std::unexpected(candidates.error());
  if (warm && warm->stop()) return std::vector<ob::HitAddress>{};
  const IgnoreMatcher ignore = build_ignore_matcher_with_fixed({});
  const SearchHitContext context{*searcher, fields, ignore, options, asked.q, asked.threshold};
  // Candidates are scored first and only the kept ones become hits (a hit is the same whenever it
  // is built). Visited in document order, so neighbouring candidates share a store block, whose
  // facts are kept for the next query on this searcher; the engine's order is kept.
  const AddressedCandidates addressed(std::move(*candidates));
  const std::vector<ScoredCandidate> kept =
      keep_candidates(score_candidates(addressed.addresses, context, facts.get(), warm, options.limit), addressed,
                      options.limit);
  std::vector<ob::HitAddress> out(kept.size());
  for (size_t k = 0; k < kept.size(); ++k) out[k] = addressed.addresses[kept[k].index];
  return out;
}

// Steps 6 to 16 of the query under the handles lock, held shared until the hits are built (a
// scan's swap waits for running queries). `damaged` is set to the live index when it turned out
// damaged.
Result<std::vector<GlobalSearchHit>> search_live_index(GlobalSearchState& state, std::string_view app_data_dir,
                                                       std::string_view query,
                                                       const GlobalSearchQueryOptions& options,
                                                       std::shared_ptr<ob::index::Index>& damaged) {
  std::shared_lock lock(state.handles_mutex());
  if (state.status().is_committing) return std::vector<GlobalSearchHit>{};
  auto handles = query_handles(state.handles());
  if (!handles) return forward_error(handles);
  const std::shared_ptr<ob::index::Index> live_index = state.handles().index;
  if (auto text = live_index ? mapped_file_damage_text(*live_index) : std::nullopt) {
    damaged = live_index;
    return fail(*text);
  }
  const ob::reader::SharedSearcher searcher = handles->reader->searcher();

  // An answer asked a moment ago on this searcher is kept (answer_cache.hpp).
  const KeptAnswer asked(app_data_dir, query, options);
  auto kept = state.answers().find(searcher, asked.stamp, asked.key);
  const bool answered_now = !kept;
  if (answered_now) {
    auto answered = kept_candidates(state, searcher, handles->fields, query, asked, options, nullptr);
    if (!answered) {
      if (is_index_damage(answered.error())) damaged = live_index;
      return fail(ob::core::format_index_error(answered.error()));
    }
    kept = std::move(*answered);
  }

  const IgnoreMatcher ignore = build_ignore_matcher_with_fixed({});
  const SearchHitContext context{*searcher, handles->fields, ignore, options, asked.q, asked.threshold};
  std::vector<GlobalSearchHit> hits = parallel_filter_map<GlobalSearchHit>(
      kept->size(), [&](size_t k) { return build_search_hit((*kept)[k], context); });
  // Stored documents read over a file cut under its mapping were skipped as unreadable; the
  // answer would be silently short.
  if (auto text = mapped_file_damage_text(*live_index)) {
    damaged = live_index;
    return fail(*text);
  }
  if (answered_now) state.answers().keep(searcher, asked.stamp, asked.key, std::move(*kept));
  return hits;
}

// Warms the answer of `text` on the live index: kept as the real query would keep it. False when
// a real query or a new index cut it short (it is asked again); true otherwise, also when
// nothing is kept (no index, a scan running, the answer kept already, an error: a real query
// meets and reports that itself).
bool warm_answer(GlobalSearchState& state, const std::string& app_data_dir, std::string_view text,
                 const GlobalSearchQueryOptions& options, AnswerWarmer& warmer) {
  std::shared_lock lock(state.handles_mutex());
  const GlobalSearchStatus status = state.status();
  if (status.is_committing || status.is_scan_in_progress) return true;
  auto handles = query_handles(state.handles());
  if (!handles) return true;
  const std::shared_ptr<ob::index::Index> live_index = state.handles().index;
  if (!live_index || mapped_file_damage_text(*live_index)) return true;
  const ob::reader::SharedSearcher searcher = handles->reader->searcher();
  const KeptAnswer asked(app_data_dir, text, options);
  if (asked.stamp == 0 || state.answers().find(searcher, asked.stamp, asked.key)) return true;
  WarmRun run{warmer};
  auto answered = kept_candidates(state, searcher, handles->fields, text, asked, options, &run);
  if (run.cut) return false;
  if (!answered || mapped_file_damage_text(*live_index)) return true;
  state.answers().keep(searcher, asked.stamp, asked.key, std::move(*answered));
  return true;
}

// Reads the facts of every document of the live index (candidate_facts.hpp), what the first
// queries on a new index spend most of their time on. False when a real query or a new index cut
// it short (what was read is kept; it goes on later).
bool warm_facts(GlobalSearchState& state, AnswerWarmer& warmer) {
  std::shared_lock lock(state.handles_mutex());
  const GlobalSearchStatus status = state.status();
  if (status.is_committing || status.is_scan_in_progress) return true;
  auto handles = query_handles(state.handles());
  if (!handles) return true;
  const ob::reader::SharedSearcher searcher = handles->reader->searcher();
  const std::shared_ptr<CandidateFactsCache> facts = state.candidate_facts().for_searcher(searcher, handles->fields, true);
  if (!facts) return true;
  return facts->read_all_blocks(*searcher, [&] { return warmer.interrupted(); });
}

}  // namespace

std::vector<std::string> warmed_search_texts() {
  std::vector<std::string> texts;
  for (char c = 'a'; c <= 'z'; ++c) texts.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) texts.emplace_back(1, c);
  return texts;
}

std::vector<std::string> frequent_name_beginnings(const ob::reader::Searcher& searcher,
                                                  const GlobalSearchFields& fields, size_t count) {
  // Documents per pair: the sum of the document frequencies of the terms it begins, each
  // segment's dictionary read in order over the terms that begin with a letter.
  std::array<uint64_t, 26 * 26> documents{};
  const ob::schema::Field field{fields.name};
  for (const auto& segment : searcher.segment_readers()) {
    auto postings = segment->inverted_index(field);
    if (!postings) continue;
    auto stream = (*postings)->terms().stream(ob::fst::StreamOptions().ge("aa").lt("{"));
    if (!stream) continue;
    for (;;) {
      auto more = stream->advance();
      if (!more || !*more) break;
      const auto key = stream->key();
      if (key.size() < 2 || key[1] < 'a' || key[1] > 'z') continue;
      documents[static_cast<size_t>(key[0] - 'a') * 26 + static_cast<size_t>(key[1] - 'a')] +=
          stream->term_info().doc_freq;
    }
  }
  std::vector<size_t> pairs;
  for (size_t p = 0; p < documents.size(); ++p) {
    if (documents[p] > 0) pairs.push_back(p);
  }
  // The most documents first; equal counts in letter order.
  std::stable_sort(pairs.begin(), pairs.end(), [&](size_t a, size_t b) { return documents[a] > documents[b]; });
  if (pairs.size() > count) pairs.resize(count);
  std::vector<std::string> texts;
  for (size_t p : pairs) texts.push_back({static_cast<char>('a' + p / 26), static_cast<char>('a' + p % 26)});
  return texts;
}

void start_answer_warming(GlobalSearchState& state, std::string_view app_data_dir,
                          const GlobalSearchQueryOptions& options) {
  state.warmer().start([&state, dir = std::string(app_data_dir), options](AnswerWarmer& warmer) {
    do {
      if (!warmer.wait_quiet()) return;
    } while (!warm_facts(state, warmer));
    // The letters, then the beginnings a person goes on with, then the digits, seldom typed first.
    std::vector<std::string> texts = warmed_search_texts();
    {
      std::shared_lock lock(state.handles_mutex());
      if (auto handles = query_handles(state.handles())) {
        const std::vector<std::string> pairs =
            frequent_name_beginnings(*handles->reader->searcher(), handles->fields, kWarmedBeginnings);
        texts.insert(texts.begin() + 26, pairs.begin(), pairs.end());
      }
    }
    for (const std::string& text : texts) {
      do {
        if (!warmer.wait_quiet()) return;
      } while (!warm_answer(state, dir, text, options, warmer));
    }
  });
}

Result<std::vector<GlobalSearchHit>> run_global_search_query(GlobalSearchState& state, std::string_view app_data_dir,
                                                             std::string_view query,
                                                             const GlobalSearchQueryOptions& options,
                                                             const Timing& timing) {
  if (auto bounded = check_search_query_bounds(query); !bounded) return std::unexpected(bounded.error());
  // Answers being warmed wait while this one is asked.
  const AnswerWarmer::QueryScope asked(state.warmer());
  // Lock order: the handles lock, then (inside status()) the status mutex.
  auto committing = [&] { return state.status().is_committing; };
  bool installed = false;
  {
    std::shared_lock lock(state.handles_mutex());
    if (committing()) return std::vector<GlobalSearchHit>{};
    const LiveHandles& h = state.handles();
    installed = h.index && h.reader && h.fields;
  }
  if (!installed) {
    auto opened = open_or_create_search_index(global_search_dir(app_data_dir) + "/index", timing);
    if (!opened) return forward_error(opened);
    std::unique_lock lock(state.handles_mutex());
    if (committing()) return std::vector<GlobalSearchHit>{};
    LiveHandles& h = state.handles();
    if (!(h.index && h.reader && h.fields)) {
      h.index = std::move(opened->index);
      h.reader = std::move(opened->reader);
      h.fields = opened->fields;
      state.warmer().wake();
    }
  }

  std::shared_ptr<ob::index::Index> damaged;
  auto hits = search_live_index(state, app_data_dir, query, options, damaged);
  // The lock is released: dropping the damaged index needs it exclusively.
  if (damaged) replace_damaged_live_index(state, app_data_dir, damaged, timing);
  return hits;
}

bool path_is_hidden(std::string_view path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  if (!meta) return false;
  auto name = dir_reader::final_component(path);
  return meta->is_hidden() || (name && name->starts_with('.'));
}

std::optional<GlobalSearchHit> build_path_hit(std::string_view path, const PathHitContext& context) {
  auto name = dir_reader::final_component(path);
  if (!name || !unicode::is_valid_utf8(*name)) return std::nullopt;
  const GlobalSearchQueryOptions& options = context.options;
  if (options.exact_match && !query_terms_all_in_name(context.query, *name)) return std::nullopt;
  const float score = score_name_match(context.query, *name);
  if (score < context.threshold) return std::nullopt;

  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  if (!meta) return std::nullopt;
  const bool is_dir = (meta->attributes & platform::file_attr::kDirectory) != 0;
  if (is_dir ? !options.include_directories : !options.include_files) return std::nullopt;

  const dir_reader::UnixTimes times = dir_reader::file_times_to_unix_ms(*meta);
  GlobalSearchHit hit;
  hit.name = std::string(*name);
  hit.ext = dir_reader::entry_ext(path);
  hit.path = dir_reader::normalize_path_text(unicode::lossy_utf8(path));
  hit.size = is_dir ? 0 : meta->size;
  hit.modified_time = times.modified;
  hit.accessed_time = times.accessed;
  hit.created_time = times.created;
  hit.is_file = !is_dir;
  hit.is_dir = is_dir;
  hit.is_hidden = path_is_hidden(path);
  hit.score = score;
  return hit;
}

std::vector<GlobalSearchHit> run_global_search_path_query(std::span<const std::string> paths, std::string_view query,
                                                          const GlobalSearchQueryOptions& options) {
  const std::string q = normalize_search_query(query);
  const PathHitContext context{options, q, default_score_threshold(q)};
  std::vector<GlobalSearchHit> hits =
      parallel_filter_map<GlobalSearchHit>(paths.size(), [&](size_t i) { return build_path_hit(paths[i], context); });
  sort_by_score(hits);
  if (hits.size() > options.limit) hits.resize(options.limit);
  return hits;
}

}  // namespace nolvo::global_search
