/*
 * Proposes merges by size: segments above the document limit are dropped, the rest are sorted from
 * large to small and cut into levels, and a level that is long enough or has a segment with many
 * deletes becomes one candidate. Nothing is kept between calls, so the result depends only on the
 * policy's settings and the segments passed in.
 */
#include "obrinda/indexer/merge_policy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "obrinda/core/debug_text.hpp"
#include "obrinda/core/log.hpp"

namespace obrinda::indexer {


std::string LogMergePolicy::debug_text() const {
  return "LogMergePolicy { min_num_segments: " + std::to_string(min_num_segments) +
         ", max_docs_before_merge: " + std::to_string(max_docs_before_merge) +
         ", min_layer_size: " + std::to_string(min_layer_size) +
         ", level_log_size: " + core::debug_f64(level_log_size) +
         ", del_docs_ratio_before_merge: " + core::debug_f32(del_docs_ratio_before_merge) + " }";
}

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(
    std::span<const index::SegmentMeta> segments) const {
  std::vector<const index::SegmentMeta*> kept;
  for (const auto& segment : segments) {
    if (segment.num_docs() <= max_docs_before_merge) kept.push_back(&segment);
  }
  if (kept.empty()) return {};
  // Stable, so segments of equal max_doc stay in the order given and the proposal is repeatable.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto* a, const auto* b) { return a->max_doc() > b->max_doc(); });

  std::vector<MergeCandidate> candidates;
  auto close_level = [&](std::span<const index::SegmentMeta* const> level) {
    bool many_deletes = false;
    for (const auto* segment : level) {
      // An empty segment counts as having no deletes; dividing would give 0 / 0.
      const float ratio = segment->max_doc() == 0
                              ? 0.0f
                              : static_cast<float>(segment->num_deleted_docs()) /
                                    static_cast<float>(segment->max_doc());
      if (ratio > del_docs_ratio_before_merge) many_deletes = true;
    }
    if (level.size() < min_num_segments && !many_deletes) return;
    MergeCandidate candidate;
    for (const auto* segment : level) candidate.push_back(segment->id());
    candidates.push_back(std::move(candidate));
  };

  double current_max_log_size = std::numeric_limits<double>::max();
  std::size_t level_start = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Sizes below min_layer_size are raised to it, so with 10,000 a segment of 10 documents and
    // one of 9,000 share a level.
    const double log_size =
        std::log2(static_cast<double>(std::max(kept[i]->num_docs(), min_layer_size)));
    // Measured from the segment that opened the level, not from the previous one, so small steps
    // cannot stretch a level. The huge starting value makes the first segment open one.
    if (log_size < current_max_log_size - level_log_size) {
      if (i > 0) close_level(std::span(kept).subspan(level_start, i - level_start));
      level_start = i;
      current_max_log_size = log_size;
    }
  }
  // The loop closes a level only when the next begins, so the last is still open here.
  close_level(std::span(kept).subspan(level_start));
  return candidates;
}

std::shared_ptr<const MergePolicy> default_merge_policy() {
  return std::make_shared<const LogMergePolicy>();
}

void merge_pool_panic_handler(const std::string* payload_text) {
  if (payload_text == nullptr || *payload_text == "Panic caught in merge thread") return;
  core::log(core::LogLevel::kError, "obrinda::indexer::segment_updater", "uncaught merge panic");
}

}  // namespace obrinda::indexer
