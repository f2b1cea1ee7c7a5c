#pragma once
// A scored entry of a top-K list and the ranking sort of such lists: the higher score first (the
// engine's total score order), then the lower id.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "obrinda/core/doc_id.hpp"
#include "obrinda/query/score_order.hpp"

namespace obrinda::collector {

template <class Id>
struct ScoredEntry {
  float score = 0.0f;
  Id id{};
};

// A function object, not a function pointer: the sorts and heaps of up to 100,000 candidates
// inline it.
struct RanksBefore {
  template <class Id>
  bool operator()(const ScoredEntry<Id>& a, const ScoredEntry<Id>& b) const {
    return query::ranks_before(a.score, a.id, b.score, b.id);
  }
};

// The score's place in compare_scores' order (NaN lowest, -0.0 as +0.0) as an unsigned integer.
inline std::uint32_t rank_score_place(float score) {
  if (std::isnan(score)) return 0;
  if (score == 0.0f) score = 0.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &score, sizeof bits);
  // Negative floats reversed below the positive ones; NaN's 0 stays below -infinity.
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Sorts `entries` by RanksBefore, for ids that are a 32-bit number (a doc id or a packed
// address) or a HitAddress; `ids_ascending` tells that they are in increasing id order. The
// ranking as integers: the inverted score place, then the id's words; sorting by that key gives
// what sorting by RanksBefore gives, since both orders are total
// over distinct ids, without a float test per comparison. Stable passes over the key's bytes,
// least significant first, all counted in one read; a byte every entry shares is skipped (one
// score: only the id's bytes are sorted). The entries move themselves, so the only extra room is
// one copy of them.
template <class Id, class Allocator>
void sort_by_rank(std::vector<ScoredEntry<Id>, Allocator>& entries, bool ids_ascending = false) {
  static_assert(std::is_same_v<Id, std::uint32_t> || std::is_same_v<Id, HitAddress>);
  constexpr std::size_t kIdWords = std::is_same_v<Id, HitAddress> ? 2 : 1;
  constexpr std::size_t kBytes = 4 * (kIdWords + 1);
  const auto word_of = [](const ScoredEntry<Id>& e, std::size_t w) -> std::uint32_t {
    if (w == kIdWords) return ~rank_score_place(e.score);
    if constexpr (std::is_same_v<Id, HitAddress>) {
      return w == 0 ? e.id.doc_id : e.id.segment_ord;
    } else {
      return e.id;
    }
  };
  const auto byte_of = [&](const ScoredEntry<Id>& e, std::size_t b) -> std::size_t {
    return (word_of(e, b / 4) >> (8 * (b % 4))) & 0xFFu;
  };
  if (entries.size() < 2) return;
  std::vector<std::array<std::size_t, 256>> counts(kBytes);
  for (auto& c : counts) c.fill(0);
  const std::size_t first = ids_ascending ? 4 * kIdWords : 0;
  for (const auto& e : entries) {
    for (std::size_t b = first; b < kBytes; ++b) ++counts[b][byte_of(e, b)];
  }
  std::vector<ScoredEntry<Id>, Allocator> spare;
  // Entries already in id order need only the score's bytes: the passes are stable.
  for (std::size_t b = first; b < kBytes; ++b) {
    std::array<std::size_t, 256>& c = counts[b];
    if (c[byte_of(entries.front(), b)] == entries.size()) continue;
    if (spare.empty()) spare.resize(entries.size());
    std::size_t at = 0;
    for (std::size_t& n : c) at += std::exchange(n, at);
    for (const auto& e : entries) spare[c[byte_of(e, b)]++] = e;
    entries.swap(spare);
  }
}

}  // namespace obrinda::collector
