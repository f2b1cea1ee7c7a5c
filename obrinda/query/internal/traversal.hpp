#pragma once
// The traversals a compiled query runs over its scorer on one segment.

#include <cstdint>
#include <functional>
#include <span>

#include "obrinda/common/bitset.hpp"
#include "obrinda/query/internal/scorer.hpp"

namespace obrinda::query {

// Alive documents when the segment has deletes (`alive` not null), else all.
std::uint32_t count_matches(ScoredDocStream& scorer, const common::ReadOnlyBitSet* alive);

// Every document with its score.
void for_each_scored(ScoredDocStream& scorer, const std::function<void(DocId, float)>& callback);

// Blocks of up to 64 ids; the last block has fewer, possibly none.
void for_each_unscored(ScoredDocStream& scorer,
                       const std::function<void(std::span<const DocId>)>& callback);

// Every document is scored; only scores strictly above the threshold (never NaN) reach the
// callback, whose answer is the new threshold. A constant-score stream is left as soon as the
// threshold reaches its score (no later document could pass); an intersection of term scorers
// passes blocks whose bounds cannot beat the threshold.
void for_each_pruning(float threshold, ScoredDocStream& scorer,
                      const std::function<float(DocId, float)>& callback);

}  // namespace obrinda::query
