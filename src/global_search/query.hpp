#pragma once
// The two name queries of the global search. The index query asks the engine for up to 100,000
// candidates, re-scores their names (scoring.hpp), filters, limits per drive root and orders; the
// path-list query scores paths the interface already holds and reads their metadata from disk.
// Both are blocking and run their per-candidate work on the data-parallel pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "obrinda/obrinda.hpp"
#include "src/global_search/commands.hpp"
#include "src/global_search/internal/ignore.hpp"
#include "src/global_search/internal/index_dirs.hpp"
#include "src/global_search/internal/schema.hpp"
#include "src/global_search/internal/state.hpp"

namespace nolvo::global_search {

inline constexpr size_t kQueryCandidateLimit = 100'000;
// The longest query the index answers. Every word is a fuzzy clause (distance 2 with typo
// tolerance) and every dotted token one more; a pasted list of hundreds of tokens held the index
// for half a minute, and a word over 1,000 characters is refused by the engine. No name is
// longer than 255 characters, and 8 words keep the worst query near twice a common one.
inline constexpr size_t kMaxQueryWords = 8;
inline constexpr size_t kMaxQueryChars = 255;

// One hit as the interface receives it: the first thirteen keys of a directory entry, then the score.
struct GlobalSearchHit {
  std::string name;
  std::optional<std::string> ext;
  std::string path;
  uint64_t size = 0;
  uint64_t modified_time = 0;
  uint64_t accessed_time = 0;
  uint64_t created_time = 0;
  bool is_file = false;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_hidden = false;
  float score = 0.0f;
};

// The score as JSON: the shortest text that reads back as the same float, ".0" on whole values,
// "null" when not finite.
std::string score_json_text(float score);

// Appends the hit's JSON object (14 keys in order) to `out`.
void append_global_search_hit(std::string& out, const GlobalSearchHit& hit);
// The JSON array of `hits`.
std::string serialize_global_search_hits(std::span<const GlobalSearchHit> hits);

// Refuses, before anything reaches the index, a query whose trimmed text has more than
// kMaxQueryChars characters or more than kMaxQueryWords words: "Search query is too long: at
// most 8 words and 255 characters".
Result<void> check_search_query_bounds(std::string_view query);

// The query trimmed (Unicode white space) and lower-cased (full mapping).
std::string normalize_search_query(std::string_view query);

// The score a hit needs when no threshold is given, by the byte length of the normalised query:
// 1-3: 0.9, 4-6: 0.65, 7-9: 0.55, otherwise 0.5.
float default_score_threshold(std::string_view normalized_query);

// Every word of the trimmed, lower-cased query equals some word of the trimmed, lower-cased name
// (true for a query without words, false for a name without words).
bool query_terms_all_in_name(std::string_view query, std::string_view name);

// The engine query on the `name` field: AllQuery for a blank query; exact: one term or a Must
// conjunction of the words; otherwise a Should union of fuzzy terms (distance 1, 2 with typo
// tolerance; a swap is one edit) per word and per white-space token holding '.', '_' or '-'.
// Words are lower-cased as the name field's tokenizer lower-cases.
std::unique_ptr<obrinda::query::Query> build_name_query(const GlobalSearchFields& fields, std::string_view query,
                                                        bool exact_match, bool typo_tolerance);

// What every candidate of one index query shares; read-only while candidates are built.
struct SearchHitContext {
  const obrinda::reader::Searcher& searcher;
  const GlobalSearchFields& fields;
  const IgnoreMatcher& ignore;
  const GlobalSearchQueryOptions& options;
  std::string_view query;  // normalised
  float threshold;
};

// The hit of one candidate, or nothing when its document cannot be read, lacks a text path or
// name, is ignored, or fails the exact-word, score or kind filters.
std::optional<GlobalSearchHit> build_search_hit(obrinda::HitAddress candidate, const SearchHitContext& context);

// A candidate that passed every filter: its score and drive root (search_path_root), the root
// as a number that stands for one root text within one query (up to 100,000 candidates are held
// at once, so each is kept small).
struct ScoredCandidate {
  float score = 0.0f;
  uint32_t root = 0;
  size_t index = 0;  // the candidate's position in the engine's order
};

// Groups `scored` (in candidate order) by root, keeps the `limit` best of each (stable) and sorts
// the whole by score, highest first (stable); the kept candidates in answer order.
std::vector<ScoredCandidate> limit_hits_per_root(std::vector<ScoredCandidate> scored, uint64_t limit);

// `global_search_query`'s task over the live index in `{app_data_dir}/global-search/index`:
// a query over the bounds refused before the index is touched; an empty list while a scan commits; opens and installs the live index when the state holds
// none. Holds the state's handles lock shared for the whole search.
Result<std::vector<GlobalSearchHit>> run_global_search_query(GlobalSearchState& state, std::string_view app_data_dir,
                                                             std::string_view query,
                                                             const GlobalSearchQueryOptions& options,
                                                             const Timing& timing);

// The texts whose answers are warmed ahead of the person: each letter (a-z first) and digit
// alone, what every search begins with and the dearest to answer.
std::vector<std::string> warmed_search_texts();

// The two-letter beginnings (a-z) of the most names in `searcher`'s `name` terms, the most
// first (by the documents of the terms each begins), at most `count`.
std::vector<std::string> frequent_name_beginnings(const obrinda::reader::Searcher& searcher,
                                                  const GlobalSearchFields& fields, size_t count);

// The two-letter texts warmed besides the single letters: each answer is a few hundred bytes,
// and each costs a single thread a few tens of milliseconds ahead of the person.
inline constexpr size_t kWarmedBeginnings = 64;

// Starts (or restarts) warming, in the background (answer_warmer.hpp), the documents' facts and
// then the answers with `options` of warmed_search_texts() and the kWarmedBeginnings
// frequent_name_beginnings() on the live index of `app_data_dir`, and again whenever the live
// index changes. Both are kept as a real query keeps them; real queries interrupt the warming.
void start_answer_warming(GlobalSearchState& state, std::string_view app_data_dir,
                          const GlobalSearchQueryOptions& options);

// What every path of one path-list query shares.
struct PathHitContext {
  const GlobalSearchQueryOptions& options;
  std::string_view query;  // normalised
  float threshold;
};

// Whether the entry at `path` is hidden: its name begins with '.' or its attributes say so;
// false when its metadata cannot be read.
bool path_is_hidden(std::string_view path);

// The hit of one given path, or nothing (no last component, not UTF-8, filtered out, metadata
// unreadable). Names are checked and scored before anything is read from disk.
std::optional<GlobalSearchHit> build_path_hit(std::string_view path, const PathHitContext& context);

// `global_search_query_paths`'s task: the hits of `paths` by score (stable), at most `limit`.
// The threshold is always the default one; `min_score_threshold` and `typo_tolerance` are unused.
std::vector<GlobalSearchHit> run_global_search_path_query(std::span<const std::string> paths, std::string_view query,
                                                          const GlobalSearchQueryOptions& options);

}  // namespace nolvo::global_search
