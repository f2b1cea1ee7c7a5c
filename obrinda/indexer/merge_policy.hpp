#pragma once
// Merge policies: which segments to merge into one. The segment updater asks its current policy
// after every new segment, commit and merge; the policy only proposes. LogMergePolicy (the
// default) groups segments into levels of similar size; NoMergePolicy never proposes.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "obrinda/index/segment_id.hpp"
#include "obrinda/index/segment_meta.hpp"

namespace obrinda::indexer {

// The segment ids to merge into one segment.
using MergeCandidate = std::vector<index::SegmentId>;

// Shared and immutable; swapped whole.
class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual std::string debug_text() const = 0;
  virtual std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const index::SegmentMeta> segments) const = 0;
};

class NoMergePolicy final : public MergePolicy {
 public:
  std::string debug_text() const override { return "NoMergePolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const index::SegmentMeta>) const override {
    return {};
  }
};

class LogMergePolicy final : public MergePolicy {
 public:
  std::uint64_t min_num_segments = 8;
  std::uint64_t max_docs_before_merge = 10'000'000;
  std::uint32_t min_layer_size = 10'000;
  double level_log_size = 0.75;
  float del_docs_ratio_before_merge = 1.0f;

  // "LogMergePolicy { min_num_segments: 8, ..., del_docs_ratio_before_merge: 1.0 }"
  std::string debug_text() const override;
  // Levels of segments sorted by max_doc, largest first; a level is proposed with at least
  // min_num_segments segments or one segment deleted beyond the ratio.
  std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const index::SegmentMeta> segments) const override;
};

std::shared_ptr<const MergePolicy> default_merge_policy();

// What a pool does with a failure that escaped a merge job: the re-thrown "Panic caught in
// merge thread" is already reported and logs nothing; any other text logs "uncaught merge
// panic" at error level (the text itself is never printed).
void merge_pool_panic_handler(const std::string* payload_text);

}  // namespace obrinda::indexer
