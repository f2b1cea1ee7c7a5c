#pragma once
// Top-K collection: every segment keeps its K best hits (K = offset + limit) in a bounded
// TopScoreBuffer, and the segments' hits are merged into one ranked list. Ranking: the higher
// score first (the engine's total score order), then the lower id.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "obrinda/collector/executor.hpp"
#include "obrinda/core/doc_id.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/query/score_order.hpp"

namespace obrinda::collector {

inline constexpr float kLowestScore = std::numeric_limits<float>::lowest();

template <class Id>
struct ScoredEntry {
  float score = 0.0f;
  Id id{};
};

// A candidate list with room for 2 x max(K, 1) entries. Full, it is cut to its K best by a
// partial selection, and the (K+1)-th best score becomes the threshold that later candidates
// must beat strictly. The room is taken as candidates come (most searches have far fewer
// matches than a large K) and never given back.
template <class Id>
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

  // Keeps the K best (in any order) and answers the best score of the others. Requires more
  // than K entries.
  float truncate() {
    auto nth = entries_.begin() + static_cast<std::ptrdiff_t>(top_n_);
    std::nth_element(entries_.begin(), nth, entries_.end(), RanksBefore{});
    const float threshold = nth->score;
    entries_.resize(top_n_);
    return threshold;
  }

  // Cuts to K when over it; the entries stay unsorted.
  std::vector<ScoredEntry<Id>> into_top_k() && {
    if (entries_.size() > top_n_) threshold_ = truncate();
    return std::move(entries_);
  }

  // The K best, best first.
  std::vector<ScoredEntry<Id>> into_sorted() && {
    std::vector<ScoredEntry<Id>> entries = std::move(*this).into_top_k();
    if constexpr (std::is_same_v<Id, HitAddress>) {
      sort_by_rank_keys(entries);
    } else {
      std::sort(entries.begin(), entries.end(), RanksBefore{});
    }
    return entries;
  }

 private:
  // A function object, not a function pointer: the sorts of up to 100,000 candidates inline it.
  struct RanksBefore {
    bool operator()(const ScoredEntry<Id>& a, const ScoredEntry<Id>& b) const {
      return query::ranks_before(a.score, a.id, b.score, b.id);
    }
  };

  // The ranking as integers: the score's place in compare_scores' order (NaN lowest, -0.0 as
  // +0.0), inverted, then the segment, then the document. Sorting by that key gives what sorting
  // by ranks_before gives, since both orders are total over distinct addresses, without a float
  // test per comparison.
  static std::uint32_t score_place(float score) {
    if (std::isnan(score)) return 0;
    if (score == 0.0f) score = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    // Negative floats reversed below the positive ones; NaN's 0 stays below -infinity.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  }

  // Stable passes over the key's 12 bytes, least significant first, all counted in one read; a
  // byte every entry shares is skipped (one segment, one score: only the document's bytes are
  // sorted). The entries move themselves, so the only extra room is one copy of them.
  static void sort_by_rank_keys(std::vector<ScoredEntry<HitAddress>>& entries) {
    constexpr std::size_t kBytes = 12;
    const auto byte_of = [](const ScoredEntry<HitAddress>& e, std::size_t b) -> std::size_t {
      const std::uint32_t word = b < 4 ? e.id.doc_id : b < 8 ? e.id.segment_ord : ~score_place(e.score);
      return (word >> (8 * (b % 4))) & 0xFFu;
    };
    if (entries.size() < 2) return;
    std::vector<std::array<std::size_t, 256>> counts(kBytes);
    for (auto& c : counts) c.fill(0);
    for (const auto& e : entries) {
      for (std::size_t b = 0; b < kBytes; ++b) ++counts[b][byte_of(e, b)];
    }
    std::vector<ScoredEntry<HitAddress>> spare;
    for (std::size_t b = 0; b < kBytes; ++b) {
      std::array<std::size_t, 256>& c = counts[b];
      if (c[byte_of(entries.front(), b)] == entries.size()) continue;
      if (spare.empty()) spare.resize(entries.size());
      std::size_t at = 0;
      for (std::size_t& n : c) at += std::exchange(n, at);
      for (const auto& e : entries) spare[c[byte_of(e, b)]++] = e;
      entries.swap(spare);
    }
  }

  static constexpr std::size_t kFirstRoom = 32;
  static constexpr std::size_t kSteppedRoom = 8192;

  std::size_t top_n_;
  std::size_t capacity_;
  std::optional<float> threshold_;
  std::vector<ScoredEntry<Id>> entries_;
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

  std::size_t top_k() const { return offset + limit; }
  // collect_segment_top_k() and merge_segment_top_k() below.
  core::EngineResult<SegmentHits> collect_segment(const query::CompiledQuery& query, std::uint32_t segment_ord,
                                                  const index::SegmentReader& segment) const;
  Result merge(std::span<const SegmentHits> segments) const;
  // The same merge taken one segment at a time (below), and collect_segment() added straight to
  // such a merge, without a list of the segment's own hits.
  TopScoreMerge start_merge() const;
  core::EngineResult<void> collect_segment_into(TopScoreMerge& merge, const query::CompiledQuery& query,
                                                std::uint32_t segment_ord, const index::SegmentReader& segment) const;
};

// merge_segment_top_k fed one segment at a time, in segment order: a caller may let each
// segment's hits go once added, so that a search on one thread never holds every segment's hits
// at once. Gives what merge_segment_top_k gives for the same segments.
class TopScoreMerge {
 public:
  explicit TopScoreMerge(const TopScoreCollector& collector)
      : offset_(collector.offset), buffer_(collector.top_k()) {}

  void add(std::span<const ScoredHit> hits) {
    for (const auto& [score, address] : hits) buffer_.push(score, address);
  }
  // The same as adding the hits collect_segment_top_k() makes of one segment's entries.
  void add(std::uint32_t segment_ord, std::span<const ScoredEntry<DocId>> entries) {
    for (const auto& entry : entries) buffer_.push(entry.score, HitAddress{segment_ord, entry.id});
  }
  std::vector<ScoredHit> finish() &&;

 private:
  std::size_t offset_;
  TopScoreBuffer<HitAddress> buffer_;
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
