#pragma once
// The order of scores wherever hits are sorted or selected: a total order in which NaN ranks
// below every number (all NaNs alike) and -0.0 equals +0.0, so comparators stay strict weak
// orderings whatever a scorer produced.

#include <cmath>
#include <compare>

namespace obrinda::query {

inline std::weak_ordering compare_scores(float a, float b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return b_nan <=> a_nan;  // NaN is the smaller side
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Ranking of hits: the higher score first; equal scores by the lower id (a doc id or a
// HitAddress).
template <class Id>
bool ranks_before(float score_a, const Id& id_a, float score_b, const Id& id_b) {
  const std::weak_ordering order = compare_scores(score_a, score_b);
  if (order != 0) return order > 0;
  return id_a < id_b;
}

}  // namespace obrinda::query
