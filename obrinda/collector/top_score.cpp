#include "obrinda/collector/top_score.hpp"

#include "obrinda/common/io_error.hpp"
#include "obrinda/core/damage_note.hpp"
#include "obrinda/index/segment_reader.hpp"

namespace obrinda::collector {

TopScoreCollector check_top_k_limit(std::size_t limit) {
  if (limit == 0) common::fatal("Limit must be greater than 0");
  return TopScoreCollector{limit, 0};
}

namespace {

// The segment's K best entries, unsorted.
core::EngineResult<std::vector<ScoredEntry<DocId>>> collect_segment_entries(const TopScoreCollector& collector,
                                                                         const query::CompiledQuery& query,
                                                                         const index::SegmentReader& segment) {
  TopScoreBuffer<DocId> buffer(collector.top_k());
  core::EngineResult<void> done;
  if (const auto& alive = segment.alive_bitset()) {
    buffer.set_threshold(kLowestScore);
    float last = kLowestScore;
    done = query.for_each_pruning(kLowestScore, segment, [&](DocId doc, float score) {
      if (!alive->contains(doc)) return last;
      last = buffer.push(score, doc);
      return last;
    });
  } else {
    done = query.for_each_pruning(kLowestScore, segment,
                                  [&](DocId doc, float score) { return buffer.push(score, doc); });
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
  for (const auto& entry : *entries) hits.emplace_back(entry.score, HitAddress{segment_ord, entry.id});
  return hits;
}

core::EngineResult<void> TopScoreCollector::collect_segment_into(TopScoreMerge& merge, const query::CompiledQuery& query,
                                                                 std::uint32_t segment_ord,
                                                                 const index::SegmentReader& segment) const {
  auto entries = collect_segment_entries(*this, query, segment);
  if (!entries) return std::unexpected(std::move(entries.error()));
  merge.add(segment_ord, *entries);
  return {};
}

core::EngineResult<std::vector<SegmentHits>> execute_segment_collectors(
    const Executor& executor, const TopScoreCollector& collector, const query::CompiledQuery& query,
    std::span<const std::shared_ptr<const index::SegmentReader>> segments) {
  std::vector<std::uint32_t> ords(segments.size());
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

TopScoreMerge TopScoreCollector::start_merge() const { return TopScoreMerge(*this); }

std::vector<ScoredHit> TopScoreMerge::finish() && {
  std::vector<ScoredHit> result;
  if (offset_ >= buffer_.top_n()) return result;
  std::vector<ScoredEntry<HitAddress>> sorted = std::move(buffer_).into_sorted();
  if (offset_ >= sorted.size()) return result;
  result.reserve(sorted.size() - offset_);
  for (std::size_t i = offset_; i < sorted.size(); ++i) result.emplace_back(sorted[i].score, sorted[i].id);
  return result;
}

std::vector<ScoredHit> merge_segment_top_k(const TopScoreCollector& collector,
                                           std::span<const SegmentHits> segments) {
  if (collector.offset >= collector.top_k()) return {};
  TopScoreMerge merge(collector);
  for (const auto& hits : segments) merge.add(hits);
  return std::move(merge).finish();
}

}  // namespace obrinda::collector
