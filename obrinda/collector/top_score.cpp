#include "obrinda/collector/top_score.hpp"

#include "obrinda/common/io_error.hpp"
#include "obrinda/core/damage_note.hpp"
#include "obrinda/index/segment_reader.hpp"

namespace obrinda::collector {

TopScoreCollector check_top_k_limit(std::size_t limit) {
  if (limit == 0) common::fatal("Limit must be greater than 0");
  return TopScoreCollector{limit, 0};
}

core::EngineResult<SegmentHits> collect_segment_top_k(const TopScoreCollector& collector,
                                                      const query::CompiledQuery& query,
                                                      std::uint32_t segment_ord,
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
  std::vector<ScoredEntry<DocId>> entries = std::move(buffer).into_top_k();
  SegmentHits hits;
  hits.reserve(entries.size());
  for (const auto& entry : entries) hits.emplace_back(entry.score, HitAddress{segment_ord, entry.id});
  return hits;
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

std::vector<ScoredHit> merge_segment_top_k(const TopScoreCollector& collector,
                                           std::span<const SegmentHits> segments) {
  const std::size_t k = collector.top_k();
  if (collector.offset >= k) return {};
  TopScoreBuffer<HitAddress> buffer(k);
  for (const auto& hits : segments) {
    for (const auto& [score, address] : hits) buffer.push(score, address);
  }
  std::vector<ScoredEntry<HitAddress>> sorted = std::move(buffer).into_sorted();
  std::vector<ScoredHit> result;
  if (collector.offset >= sorted.size()) return result;
  result.reserve(sorted.size() - collector.offset);
  for (std::size_t i = collector.offset; i < sorted.size(); ++i) {
    result.emplace_back(sorted[i].score, sorted[i].id);
  }
  return result;
}

}  // namespace obrinda::collector
