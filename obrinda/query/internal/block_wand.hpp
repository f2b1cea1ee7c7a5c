#pragma once
// Block-max WAND over a union of term scorers: only documents that could still beat the
// collector's threshold are scored. Per-term upper bounds pick a pivot document without
// touching postings; the bounds of the skip blocks around it reject whole blocks undecoded.

#include <functional>
#include <vector>

#include "obrinda/query/internal/term_scorer.hpp"

namespace obrinda::query {

// Calls `callback` in increasing document order for each document whose summed score is
// strictly above the threshold in force; the callback's answer is the new threshold.
// Consumes the scorers.
void run_block_max_wand(std::vector<TermScorer> scorers, float threshold,
                        const std::function<float(DocId, float)>& callback);

}  // namespace obrinda::query
