#pragma once
// Children of composite streams are boxed streams or term scorers held by value; this gives
// the stream either way, so term scorers are called without dispatch.

#include <memory>

#include "obrinda/query/internal/scorer.hpp"
#include "obrinda/query/internal/term_scorer.hpp"

namespace obrinda::query {

using BoxedScorer = std::unique_ptr<ScoredDocStream>;

inline ScoredDocStream& stream_of(BoxedScorer& child) { return *child; }
inline const ScoredDocStream& stream_of(const BoxedScorer& child) { return *child; }
inline TermScorer& stream_of(TermScorer& child) { return child; }
inline const TermScorer& stream_of(const TermScorer& child) { return child; }

// Removes element `i` by moving the last one into its place.
template <class T>
void swap_remove(std::vector<T>& items, std::size_t i) {
  if (i + 1 != items.size()) items[i] = std::move(items.back());
  items.pop_back();
}

// Rounds half away from zero, caps at `cap`, clamps to u32 and truncates.
std::uint32_t clamp_estimate(double value, double cap);

}  // namespace obrinda::query
