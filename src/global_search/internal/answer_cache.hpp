#pragma once
// The answers of the last index queries on one searcher. A person types, deletes and types again:
// "re", "rep", back to "re" asks what was asked a moment ago, and a one- or two-letter query is
// the dearest of all (tens of thousands of fuzzy candidates). An answer depends only on the
// searcher, the query text and the options, so one kept for the same three is the answer itself.
// Kept: the answer's candidates in answer order (an address each, at most kMaxKeptHits), from
// which the hits are built again; every answer goes when the searcher changes, or when a file of
// the index folder changes under it (another program cutting or writing one: the engine's own
// reads would have met the damage, so the next query must make them).

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/obrinda.hpp"

namespace nolvo::global_search {

struct GlobalSearchQueryOptions;  // commands.hpp, which includes the state and this

// What an answer is a function of, besides the searcher: the query as given, the effective
// threshold (its bits) and every option.
struct AnswerKey {
  std::string query;
  uint32_t threshold_bits = 0;
  uint64_t limit = 0;
  bool include_files = false;
  bool include_directories = false;
  bool exact_match = false;
  bool typo_tolerance = false;

  // Requires: `threshold` is the one the query filters by.
  static AnswerKey of(std::string_view query, const GlobalSearchQueryOptions& options, float threshold);
  bool operator==(const AnswerKey&) const = default;
};

// A digest of the names, sizes, change times and file numbers of the files in `folder`; 0 when
// it cannot be listed or a file cannot be read (nothing is kept or answered then).
uint64_t index_files_stamp(std::string_view folder);

class AnswerCache {
 public:
  // The answers kept at once, and their addresses in all (8 bytes each): typing a few names and
  // correcting them asks a hundred texts or more, each answer a screenful of hits or a few
  // screenfuls. An answer of more hits than kMaxKeptHits is not kept.
  static constexpr size_t kMaxAnswers = 512;
  static constexpr size_t kMaxKeptAddresses = size_t{1} << 16;
  static constexpr size_t kMaxKeptHits = 4096;

  // The candidates of the answer kept for `key` on `searcher` over index files of `stamp`, in
  // answer order; nothing when none is (the searcher or the stamp changed since: every answer is
  // dropped) or the stamp is 0.
  std::optional<std::vector<obrinda::HitAddress>> find(const obrinda::reader::SharedSearcher& searcher,
                                                       uint64_t stamp, const AnswerKey& key);
  // Keeps the answer of `key` on `searcher` over files of `stamp` (taken before the query ran);
  // the least recently used ones go past kMaxAnswers or kMaxKeptAddresses. Nothing is kept for
  // the stamp 0.
  void keep(const obrinda::reader::SharedSearcher& searcher, uint64_t stamp, AnswerKey key,
            std::vector<obrinda::HitAddress> hits);
  // Drops every answer (the live index was replaced).
  void clear();
  size_t size() const;

 private:
  struct Kept {
    AnswerKey key;
    std::vector<obrinda::HitAddress> hits;
  };
  // Drops the answers of another searcher or stamp. Requires: mutex_ held.
  void serve(const obrinda::reader::SharedSearcher& searcher, uint64_t stamp);

  mutable std::mutex mutex_;
  std::weak_ptr<const obrinda::reader::Searcher> searcher_;  // whose answers are kept
  uint64_t stamp_ = 0;                                        // over index files of this stamp
  std::list<Kept> answers_;                                   // most recently used first
  size_t kept_addresses_ = 0;                                 // in all answers_
};

}  // namespace nolvo::global_search
