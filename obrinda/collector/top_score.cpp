/*
 * Finds the K best documents of a segment, K being offset plus limit, and merges the segments'
 * lists into one ranked list. The traversal hands documents to a bounded buffer, and the threshold
 * each push answers goes back to it, so that it can pass over documents that cannot rank. The
 * unsorted entries then enter a TopScoreMerge, either segment by segment or as lists gathered
 * through the executor. The merge keeps addresses as 32-bit numbers while they fit, otherwise as
 * whole addresses. Segments are added in order, and finish() comes last, since it consumes the
 * merge.
 */
#include "obrinda/collector/top_score.hpp"

#include <cmath>
#include <optional>

#include "obrinda/common/io_error.hpp"
#include "obrinda/directory/page_allocator.hpp"
#include "obrinda/core/damage_note.hpp"
#include "obrinda/index/segment_reader.hpp"

namespace obrinda::collector {

TopScoreCollector check_top_k_limit(std::size_t limit) {
  if (limit == 0) common::fatal("Limit must be greater than 0");
  return TopScoreCollector{limit, 0};
}

namespace {

// TopScoreCollector::early_threshold for one segment: the lowest score of the first K + 1
// documents the buffer takes, once it has them (a finite one).
class EarlyThreshold {
 public:
  explicit EarlyThreshold(std::size_t wanted) : wanted_(wanted) {}
  std::size_t wanted() const { return wanted_; }

  void appended(float score) {
    // Also true from the start when nothing was asked for, as both counts are then 0.
    if (seen_ == wanted_) return;
    // The first score is taken whatever it is: the initial 0.0 is no score seen, and scores 5 and
    // 3 would otherwise give 0.
    if (seen_ == 0 || query::compare_scores(score, lowest_) < 0) lowest_ = score;
    // With K = 2, scores 5, 3 and 4 set the floor to 3: a later document scoring 3 ranks after all
    // three. A NaN or infinite lowest score sets no floor.
    if (++seen_ == wanted_ && std::isfinite(lowest_)) floor_ = lowest_;
  }
  // The threshold to answer: the buffer's, or the floor where it is higher.
  float raise(float answered) const {
    return floor_ && query::compare_scores(*floor_, answered) > 0 ? *floor_ : answered;
  }

 private:
  std::size_t wanted_;  // 0: not asked for
  std::size_t seen_ = 0;
  float lowest_ = 0.0f;
  std::optional<float> floor_;
};

// The segment's K best entries, unsorted, in a vector of `Allocator`.
// `on_first_document` (when set) runs once, before the traversal's first document is pushed.
template <class Allocator = std::allocator<ScoredEntry<DocId>>>
core::EngineResult<std::vector<ScoredEntry<DocId>, Allocator>> collect_segment_entries(
    const TopScoreCollector& collector, const query::CompiledQuery& query, const index::SegmentReader& segment,
    const std::function<void()>& on_first_document = {}) {
  TopScoreBuffer<DocId, Allocator> buffer(collector.top_k());
  bool started = !on_first_document;
  const auto start = [&] {
    started = true;
    on_first_document();
  };
  // K + 1 rather than K: K documents at or above the floor must remain besides the lowest one.
  EarlyThreshold early(collector.early_threshold ? collector.top_k() + 1 : 0);
  const auto push = [&](DocId doc, float score) {
    if (!early.wanted()) return buffer.push(score, doc);
    // Tested before the push, which may itself truncate and raise the threshold. Only documents
    // the buffer takes count towards the floor.
    const bool appended = !buffer.threshold() || query::compare_scores(score, *buffer.threshold()) > 0;
    const float answered = buffer.push(score, doc);
    if (appended) early.appended(score);
    // The floor relies on later documents having higher ids, so it is withheld once an id arrives
    // out of order. It is only answered to the traversal; the buffer's own threshold stays as it
    // was.
    return buffer.ids_ascending() ? early.raise(answered) : answered;
  };
  core::EngineResult<void> done;
  if (const auto& alive = segment.alive_bitset()) {
    buffer.set_threshold(kLowestScore);
    float last = kLowestScore;
    done = query.for_each_pruning(kLowestScore, segment, [&](DocId doc, float score) {
      if (!started) start();
      // A deleted document neither enters the buffer nor counts towards the early floor. The
      // traversal gets the previous answer again, so its threshold does not fall back.
      if (!alive->contains(doc)) return last;
      last = push(doc, score);
      return last;
    });
  } else {
    done = query.for_each_pruning(kLowestScore, segment, [&](DocId doc, float score) {
      if (!started) start();
      return push(doc, score);
    });
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(buffer).into_top_k();
}

}  // namespace

core::EngineResult<SegmentHits> collect_segment_top_k(const TopScoreCollector& collector,
                                                      const query::CompiledQuery& query,
                                                      std::uint32_t segment_ord,
                                                      const index::SegmentReader& segment) {
  auto entries = collect_segment_entries(collector, query, segment);
  if (!entries) return std::unexpected(std::move(entries.error()));
  SegmentHits hits;
  hits.reserve(entries->size());
  // The buffer knows only document ids; the segment's ordinal is attached here, which makes the
  // addresses distinct across segments.
  for (const auto& entry : *entries) hits.emplace_back(entry.score, HitAddress{segment_ord, entry.id});
  return hits;
}

core::EngineResult<void> TopScoreCollector::collect_segment_into(TopScoreMerge& merge, const query::CompiledQuery& query,
                                                                 std::uint32_t segment_ord,
                                                                 const index::SegmentReader& segment,
                                                                 const std::function<void()>& on_first_document) const {
  if (frugal) {
    // Mapped room, given back as soon as the segment is merged.
    auto entries = collect_segment_entries<directory::PageAllocator<ScoredEntry<DocId>>>(*this, query, segment,
                                                                                     on_first_document);
    // Nothing has been added to the merge yet, so a failed traversal leaves it as it was.
    if (!entries) return std::unexpected(std::move(entries.error()));
    merge.add(segment_ord, *entries);
    return {};
  }
  auto entries = collect_segment_entries(*this, query, segment, on_first_document);
  if (!entries) return std::unexpected(std::move(entries.error()));
  merge.add(segment_ord, *entries);
  return {};
}

core::EngineResult<std::vector<SegmentHits>> execute_segment_collectors(
    const Executor& executor, const TopScoreCollector& collector, const query::CompiledQuery& query,
    std::span<const std::shared_ptr<const index::SegmentReader>> segments) {
  std::vector<std::uint32_t> ords(segments.size());
  // The position in `segments` is also the ordinal in the hits' addresses, and so decides ties
  // between segments.
  for (std::size_t i = 0; i < ords.size(); ++i) ords[i] = static_cast<std::uint32_t>(i);
  return executor.map<SegmentHits>(
      [&](std::uint32_t ord) {
        return core::run_noting_damage([&] { return collect_segment_top_k(collector, query, ord, *segments[ord]); });
      },
      std::move(ords));
}

core::EngineResult<SegmentHits> TopScoreCollector::collect_segment(const query::CompiledQuery& query,
                                                                 std::uint32_t segment_ord,
                                                                 const index::SegmentReader& segment) const {
  return collect_segment_top_k(*this, query, segment_ord, segment);
}

std::vector<ScoredHit> TopScoreCollector::merge(std::span<const SegmentHits> segments) const {
  return merge_segment_top_k(*this, segments);
}

TopScoreMerge TopScoreCollector::start_merge(
    std::span<const std::shared_ptr<const index::SegmentReader>> segments) const {
  // One packing serves all the segments, so the largest document count sets its width: 4,096
  // segments of up to 1,048,576 documents fit, 4,097 do not.
  std::uint64_t max_doc = 0;
  for (const auto& segment : segments) max_doc = std::max<std::uint64_t>(max_doc, segment->max_doc());
  return TopScoreMerge(*this, AddressPacking::fit(segments.size(), max_doc));
}

// `packing_` and the buffer's alternative are chosen together: packed numbers with a packing,
// whole addresses without. The other methods rely on the two agreeing.
TopScoreMerge::TopScoreMerge(const TopScoreCollector& collector, std::optional<AddressPacking> packing)
    : offset_(collector.offset),
      packing_(packing),
      buffer_(packing ? decltype(buffer_)(std::in_place_index<0>, collector.top_k())
                      : decltype(buffer_)(std::in_place_index<1>, collector.top_k())) {}

void TopScoreMerge::widen() {
  if (!packing_) return;
  const AddressPacking packing = *packing_;
  // Built aside first, because the emplace below destroys the packed list it is made from. Packed
  // numbers order as their addresses do, so the ranking and its ties are unchanged.
  MergeBuffer<HitAddress> wide = std::move(std::get<0>(buffer_)).widen<HitAddress>(
      [&](std::uint32_t packed) { return packing.unpack(packed); });
  buffer_.emplace<1>(std::move(wide));
  packing_.reset();
}

void TopScoreMerge::add(std::span<const ScoredHit> hits) {
  // The whole batch is checked before its first push, so one address that does not fit moves the
  // entire list to whole addresses beforehand.
  if (packing_ && !std::all_of(hits.begin(), hits.end(), [&](const ScoredHit& hit) {
        return packing_->holds(hit.second.segment_ord, hit.second.doc_id);
      })) {
    widen();
  }
  // Tested anew, since widen() clears the packing.
  if (packing_) {
    auto& buffer = std::get<0>(buffer_);
    for (const auto& [score, address] : hits) buffer.push(score, packing_->pack(address.segment_ord, address.doc_id));
  } else {
    auto& buffer = std::get<1>(buffer_);
    for (const auto& [score, address] : hits) buffer.push(score, address);
  }
}

// Segments must come in ascending order: once the list has been truncated, a score equal to the
// threshold is dropped even if its address is lower. With K = 2 and equal scores, ids 7, 3, 5, 9,
// 1 leave 3, 5 and 1, and a following 0 is lost.
void TopScoreMerge::add(std::uint32_t segment_ord, std::span<const ScoredEntry<DocId>> entries) {
  if (packing_ && !std::all_of(entries.begin(), entries.end(), [&](const ScoredEntry<DocId>& entry) {
        return packing_->holds(segment_ord, entry.id);
      })) {
    widen();
  }
  if (packing_) {
    auto& buffer = std::get<0>(buffer_);
    for (const auto& entry : entries) buffer.push(entry.score, packing_->pack(segment_ord, entry.id));
  } else {
    auto& buffer = std::get<1>(buffer_);
    for (const auto& entry : entries) buffer.push(entry.score, HitAddress{segment_ord, entry.id});
  }
}

std::vector<ScoredHit> TopScoreMerge::finish() && {
  std::vector<ScoredHit> result;
  std::visit(
      [&](auto& buffer) {
        // Nothing can remain after the offset, as with a limit of 0, so the sort is spared.
        if (offset_ >= buffer.top_n()) return;
        auto sorted = std::move(buffer).into_sorted();
        // Fewer hits than the offset give an empty list; this also keeps the unsigned subtraction
        // below from wrapping. With offset 20, limit 10 and 25 hits, the last 5 are returned.
        if (offset_ >= sorted.size()) return;
        result.reserve(sorted.size() - offset_);
        for (std::size_t i = offset_; i < sorted.size(); ++i) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(sorted[i].id)>, HitAddress>) {
            result.emplace_back(sorted[i].score, sorted[i].id);
          } else {
            // Reached only for the packed alternative, for which `packing_` is set.
            result.emplace_back(sorted[i].score, packing_->unpack(sorted[i].id));
          }
        }
      },
      buffer_);
  return result;
}

std::vector<ScoredHit> merge_segment_top_k(const TopScoreCollector& collector,
                                           std::span<const SegmentHits> segments) {
  if (collector.offset >= collector.top_k()) return {};
  // Packed to fit the addresses given.
  std::uint64_t segment_count = 0;
  std::uint64_t max_doc = 0;
  for (const auto& hits : segments) {
    for (const auto& hit : hits) {
      // Ordinals and ids become counts by adding 1, in 64 bits because the highest 32-bit id would
      // wrap to 0. Highest ordinal 2 and highest id 99 give 3 segments of 100 documents.
      segment_count = std::max<std::uint64_t>(segment_count, std::uint64_t{hit.second.segment_ord} + 1);
      max_doc = std::max<std::uint64_t>(max_doc, std::uint64_t{hit.second.doc_id} + 1);
    }
  }
  TopScoreMerge merge(collector, AddressPacking::fit(segment_count, max_doc));
  for (const auto& hits : segments) merge.add(hits);
  return std::move(merge).finish();
}

}  // namespace obrinda::collector
