#include "obrinda/query/internal/equal_score_union.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>

namespace obrinda::query {
namespace {

constexpr std::uint32_t kMaxScoreWindow = 4096;
constexpr std::uint32_t kMaxScoreWords = kMaxScoreWindow / 64;

}  // namespace

std::optional<float> shared_constant_score(std::vector<BoxedScorer>& streams) {
  if (streams.empty()) return std::nullopt;
  const float score = streams.front()->score();
  if (!(score > 0.0f) || !std::isfinite(score)) return std::nullopt;
  for (auto& stream : streams) {
    if (stream->kind() != ScorerKind::kConstScore || stream->score() != score) return std::nullopt;
  }
  return score;
}

void run_equal_score_union(std::vector<BoxedScorer> streams, float score, float threshold,
                           const std::function<float(DocId, float)>& callback) {
  std::erase_if(streams, [](const BoxedScorer& s) { return s->current_doc() == kEndDoc; });
  const std::size_t n = streams.size();
  if (n == 0) return;
  // The union's sum for a document on m streams: the same score added m times, in any order.
  std::vector<float> sums(n + 1, 0.0f);
  for (std::size_t m = 1; m <= n; ++m) sums[m] = sums[m - 1] + score;
  std::stable_sort(streams.begin(), streams.end(),
                   [](const BoxedScorer& a, const BoxedScorer& b) { return a->cost() < b->cost(); });

  std::array<std::uint64_t, kMaxScoreWords> words{};
  std::array<std::uint16_t, kMaxScoreWindow> counts{};
  for (;;) {
    // The fewest streams a document must be on to pass; sums never fall as m grows.
    std::size_t need = 1;
    while (need <= n && !(sums[need] > threshold)) ++need;
    if (need > n) return;
    // A document on `need` streams is on one of the n - need + 1 cheapest. Those are drained
    // to each window's end; the threshold only rises, so a stream once left out stays out and
    // is never behind a window it must fill.
    const std::size_t essential = n - need + 1;
    DocId start = kEndDoc;
    for (std::size_t i = 0; i < essential; ++i) start = std::min(start, streams[i]->current_doc());
    if (start == kEndDoc) return;
    const DocId end = start + std::min<DocId>(kMaxScoreWindow, kEndDoc - start);
    for (std::size_t i = 0; i < essential; ++i) {
      ScoredDocStream& s = *streams[i];
      for (DocId doc = s.current_doc(); doc < end; doc = s.next_doc()) {
        const std::uint32_t slot = doc - start;
        words[slot / 64] |= std::uint64_t{1} << (slot % 64);
        ++counts[slot];
      }
    }
    // The others are asked only about the documents found.
    for (std::size_t i = essential; i < n; ++i) {
      ScoredDocStream& s = *streams[i];
      if (s.current_doc() >= end) continue;
      for (std::uint32_t w = 0; w < kMaxScoreWords; ++w) {
        for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
          const DocId doc = start + w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
          DocId at = s.current_doc();
          if (at < doc) at = s.skip_to_doc(doc);
          if (at == doc) ++counts[doc - start];
          if (at >= end) break;
        }
        if (s.current_doc() >= end) break;
      }
    }
    for (std::uint32_t w = 0; w < kMaxScoreWords; ++w) {
      for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        const std::uint32_t slot = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
        const float sum = sums[counts[slot]];
        counts[slot] = 0;
        if (sum > threshold) threshold = callback(start + slot, sum);
      }
      words[w] = 0;
    }
  }
}

}  // namespace obrinda::query
