#pragma once
// MaxScore over a union of streams that all score the same (the fuzzy clauses of a query): a
// document scores that score times the number of streams on it, so once the collector's
// threshold needs `m` of the `n` streams, only the n - m + 1 cheapest can bring a document in.
// Those drive, in windows of documents; the others are only asked about the documents they
// bring, to count them.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "obrinda/query/internal/stream_child.hpp"

namespace obrinda::query {

// The score every one of `streams` gives, when they all give one and the same positive finite
// score on every document (constant-score streams); nothing otherwise.
std::optional<float> shared_constant_score(std::vector<BoxedScorer>& streams);

// What the summing union of `streams` walked with the pruning loop gives: `callback` in
// increasing document order for each document whose summed score is strictly above the
// threshold in force, the callback's answer the new threshold. Requires: each stream scores
// `score` (shared_constant_score), at most 65,535 streams, and thresholds that never fall (as a
// top-K buffer's do not). Consumes the streams.
void run_equal_score_union(std::vector<BoxedScorer> streams, float score, float threshold,
                           const std::function<float(DocId, float)>& callback);

}  // namespace obrinda::query
