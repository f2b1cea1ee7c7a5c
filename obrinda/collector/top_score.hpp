#pragma once
// Top-K collection: every segment keeps its K best hits (K = offset + limit) in a bounded
// TopScoreBuffer, and the segments' hits are merged into one ranked list. Ranking: the higher
// score first (the engine's total score order), then the lower id.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "obrinda/collector/address_packing.hpp"
#include "obrinda/collector/executor.hpp"
#include "obrinda/collector/merge_buffer.hpp"
#include "obrinda/collector/rank_sort.hpp"
#include "obrinda/core/doc_id.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/query/score_order.hpp"

namespace obrinda::collector {

inline constexpr float kLowestScore = std::numeric_limits<float>::lowest();

// A candidate list with room for 2 x max(K, 1) entries. Full, it is cut to its K best by a
// partial selection, and the (K+1)-th best score becomes the threshold that later candidates
// must beat strictly. The room is taken as candidates come (most searches have far fewer
// matches than a large K) and never given back.
template <class Id, class Allocator = std::allocator<ScoredEntry<Id>>>
class TopScoreBuffer {
 public:
  explicit TopScoreBuffer(std::size_t top_n) : top_n_(top_n), capacity_(2 * std::max<std::size_t>(top_n, 1)) {}

  std::size_t top_n() const { return top_n_; }
  std::size_t capacity() const { return capacity_; }
  std::optional<float> threshold() const { return threshold_; }
  void set_threshold(float threshold) { threshold_ = threshold; }
  std::span<const ScoredEntry<Id>> entries() const { return entries_; }

  // The push rule: a score not strictly above the threshold is dropped; a full buffer is
  // truncated first and the candidate appended all the same. Answers the threshold, or the
  // lowest finite score while there is none.
  float push(float score, Id id) {
    if (threshold_ && query::compare_scores(score, *threshold_) <= 0) return *threshold_;
    if (ids_ascending_ && !entries_.empty() && !(entries_.back().id < id)) ids_ascending_ = false;
    if (entries_.size() == capacity_) {
      threshold_ = truncate();
    } else if (entries_.size() == entries_.capacity()) {
      // Small steps, then the whole room at once: growing a large buffer step by step would hold
      // the old room and the new one together, more than the whole room alone.
      const std::size_t room = entries_.capacity() < kSteppedRoom ? std::max(kFirstRoom, 4 * entries_.capacity()) : capacity_;
      entries_.reserve(std::min(capacity_, room));
    }
    entries_.push_back({score, id});
    return threshold_.value_or(kLowestScore);
  }

  // Whether the entries are in increasing id order, as a traversal in document order pushes
  // them: truncations then keep that order.
  bool ids_ascending() const { return ids_ascending_; }

  // Keeps the K best (in any order) and answers the best score of the others. Requires more
  // than K entries.
  float truncate() {
    if (ids_ascending_) return truncate_in_id_order();
    auto nth = entries_.begin() + static_cast<std::ptrdiff_t>(top_n_);
    std::nth_element(entries_.begin(), nth, entries_.end(), RanksBefore{});
    const float threshold = nth->score;
    entries_.resize(top_n_);
    return threshold;
  }

  // truncate() for entries in id order: the (K+1)-th best score picked from the scores alone;
  // the K best are those above it and, of those at it, the first (the lower ids), kept in place.
  float truncate_in_id_order() {
    const auto higher = [](float a, float b) { return query::compare_scores(a, b) > 0; };
    std::vector<float> scores(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) scores[i] = entries_[i].score;
    std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(top_n_), scores.end(), higher);
    const float threshold = scores[top_n_];
    std::vector<float>().swap(scores);
    std::size_t above = 0;
    for (const auto& e : entries_) above += query::compare_scores(e.score, threshold) > 0 ? 1 : 0;
    std::size_t ties = top_n_ - above;
    std::size_t kept = 0;
    for (const auto& e : entries_) {
      const auto order = query::compare_scores(e.score, threshold);
      if (order > 0 || (order == 0 && ties > 0)) {
        if (order == 0) --ties;
        entries_[kept++] = e;
      }
    }
    entries_.resize(kept);
    return threshold;
  }

  // Cuts to K when over it; the entries stay unsorted (in id order when ids_ascending()).
  std::vector<ScoredEntry<Id>, Allocator> into_top_k() && {
    if (entries_.size() > top_n_) threshold_ = truncate();
    return std::move(entries_);
  }

  // The K best, best first.
  std::vector<ScoredEntry<Id>, Allocator> into_sorted() && {
    std::vector<ScoredEntry<Id>, Allocator> entries = std::move(*this).into_top_k();
    if constexpr (std::is_same_v<Id, HitAddress> || std::is_same_v<Id, DocId>) {
      sort_by_rank(entries, ids_ascending_);
    } else {
      std::sort(entries.begin(), entries.end(), RanksBefore{});
    }
    return entries;
  }

 private:
  static constexpr std::size_t kFirstRoom = 32;
  static constexpr std::size_t kSteppedRoom = 8192;

  std::size_t top_n_;
  std::size_t capacity_;
  std::optional<float> threshold_;
  std::vector<ScoredEntry<Id>, Allocator> entries_;
  bool ids_ascending_ = true;
};

using ScoredHit = std::pair<float, HitAddress>;
// One segment's hits, at most K, unsorted.
using SegmentHits = std::vector<ScoredHit>;

class TopScoreMerge;

struct TopScoreCollector {
  using SegmentResult = SegmentHits;
  using Result = std::vector<ScoredHit>;

  std::size_t limit = 1;
  std::size_t offset = 0;
  // A search that should hold little (a lone one): each segment's buffer room goes back to the
  // system once merged. Searches that follow one another leave it with the heap for the next,
  // which then need not fault it in again.
  bool frugal = false;
  // A search whose K is large and whose documents mostly score alike (the fuzzy unions of a name
  // search): once K + 1 documents are in, none scoring at most the lowest of them can be among
  // the K best (documents come in increasing order, so an equal score ranks after all of them).
  // That lowest score is answered as the threshold from then on, where the buffer has none of
  // its own before its first truncation at 2 x K. The same hits, half as many documents walked.
  bool early_threshold = false;

  std::size_t top_k() const { return offset + limit; }
  // collect_segment_top_k() and merge_segment_top_k() below.
  core::EngineResult<SegmentHits> collect_segment(const query::CompiledQuery& query, std::uint32_t segment_ord,
                                                  const index::SegmentReader& segment) const;
  Result merge(std::span<const SegmentHits> segments) const;
  // The same merge taken one segment at a time (below), over these segments, and collect_segment()
  // added straight to such a merge, without a list of the segment's own hits. `on_first_document`
  // (when set) runs once as the traversal hands its first document, its cursors built.
  TopScoreMerge start_merge(std::span<const std::shared_ptr<const index::SegmentReader>> segments) const;
  core::EngineResult<void> collect_segment_into(TopScoreMerge& merge, const query::CompiledQuery& query,
                                                std::uint32_t segment_ord, const index::SegmentReader& segment,
                                                const std::function<void()>& on_first_document = {}) const;
};

// merge_segment_top_k fed one segment at a time, in segment order: a caller may let each
// segment's hits go once added, so that a search on one thread never holds every segment's hits
// at once. Gives what merge_segment_top_k gives for the same segments. Addresses are kept
// packed while `packing` holds them (an address it does not hold widens the whole list).
class TopScoreMerge {
 public:
  TopScoreMerge(const TopScoreCollector& collector, std::optional<AddressPacking> packing);

  void add(std::span<const ScoredHit> hits);
  // The same as adding the hits collect_segment_top_k() makes of one segment's entries.
  void add(std::uint32_t segment_ord, std::span<const ScoredEntry<DocId>> entries);
  std::vector<ScoredHit> finish() &&;

 private:
  // Keeps whole addresses from now on.
  void widen();

  std::size_t offset_;
  std::optional<AddressPacking> packing_;
  std::variant<MergeBuffer<std::uint32_t>, MergeBuffer<HitAddress>> buffer_;  // the first while packing_ holds
};

// A collector with `limit` and offset 0. A limit of 0 stops the process with "Limit must be
// greater than 0".
TopScoreCollector check_top_k_limit(std::size_t limit);

// Collects one segment with the query's pruning traversal; deleted documents never enter the
// buffer. The traversal's error is returned as it is.
core::EngineResult<SegmentHits> collect_segment_top_k(const TopScoreCollector& collector,
                                                      const query::CompiledQuery& query,
                                                      std::uint32_t segment_ord,
                                                      const index::SegmentReader& segment);

// collect_segment_top_k over every segment on the executor, in segment order.
core::EngineResult<std::vector<SegmentHits>> execute_segment_collectors(
    const Executor& executor, const TopScoreCollector& collector, const query::CompiledQuery& query,
    std::span<const std::shared_ptr<const index::SegmentReader>> segments);

// The K best hits over all segments, best first, without the first `offset`.
std::vector<ScoredHit> merge_segment_top_k(const TopScoreCollector& collector,
                                           std::span<const SegmentHits> segments);

}  // namespace obrinda::collector
