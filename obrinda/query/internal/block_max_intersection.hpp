#pragma once
// The pruned traversal of an intersection of term scorers: blocks of postings whose bounds
// together cannot beat the threshold are passed on their skip data, undecoded.

#include <functional>

#include "obrinda/query/internal/intersection.hpp"

namespace obrinda::query {

// Calls `callback` with (document, score) for the intersection's documents in increasing order
// whose score is strictly above the threshold in force, taking its answer as the new
// threshold: exactly the calls of the plain walk, which scores every document. Consumes the
// intersection.
void run_block_max_intersection(DocIntersection<TermScorer>& intersection, float threshold,
                                const std::function<float(DocId, float)>& callback);

}  // namespace obrinda::query
