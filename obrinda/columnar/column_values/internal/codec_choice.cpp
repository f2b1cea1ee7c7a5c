/*
 * Stores a column with whichever allowed codec predicts the fewest bytes. One walk feeds the
 * statistics and an estimator per codec in chunks; the estimators are then finalized and priced
 * with the finished statistics. The winner writes its body behind its codec byte in a second walk.
 * Codecs, estimators and estimates share one index, which ties the winner to its kind.
 */
#include "obrinda/columnar/column_values/internal/codec_choice.hpp"

#include <memory>
#include <vector>

#include "obrinda/columnar/column_values/internal/bitpacked_codec.hpp"
#include "obrinda/columnar/column_values/internal/blockwise_linear_codec.hpp"
#include "obrinda/columnar/column_values/internal/codec_errors.hpp"
#include "obrinda/columnar/column_values/internal/column_stats.hpp"
#include "obrinda/columnar/column_values/internal/linear_codec.hpp"

namespace obrinda::columnar {

std::unique_ptr<CodecEstimator> make_codec_estimator(U64CodecKind kind) {
  switch (kind) {
    case U64CodecKind::kBitpacked: return std::make_unique<BitpackedEstimator>();
    case U64CodecKind::kLinear: return std::make_unique<LinearEstimator>();
    case U64CodecKind::kBlockwiseLinear: return std::make_unique<BlockwiseLinearEstimator>();
  }
  // Reached only by a value outside the enum, such as a cast byte. Without a default label,
  // compilers can warn when a new kind has no case.
  common::fatal("unknown codec kind");
}

std::optional<std::size_t> pick_smallest_codec_estimate(
    std::span<const std::optional<std::uint64_t>> estimates) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    if (!estimates[i]) continue;
    if (!chosen || *estimates[i] < *estimates[*chosen]) chosen = i;
  }
  return chosen;
}

common::IoResult<void> column_values_choose_codec(const U64ValueSource& values,
                                                  std::span<const U64CodecKind> codecs,
                                                  common::Writer& out) {
  std::vector<std::unique_ptr<CodecEstimator>> estimators;
  estimators.reserve(codecs.size());
  for (U64CodecKind kind : codecs) estimators.push_back(make_codec_estimator(kind));

  ColumnStatsCollector collector;
  std::uint64_t buffer[256];
  auto cursor = values.walk();
  // A read of 0 values ends the walk. A chunk may be shorter than the buffer, so only its first n
  // entries are passed on.
  while (const std::size_t n = cursor->read(buffer)) {
    const std::span<const std::uint64_t> chunk(buffer, n);
    for (std::uint64_t v : chunk) collector.collect(v);
    for (auto& estimator : estimators) estimator->collect(chunk);
  }
  for (auto& estimator : estimators) estimator->finalize();
  const ColumnStats stats = collector.stats();

  std::vector<std::optional<std::uint64_t>> estimates;
  estimates.reserve(estimators.size());
  for (const auto& estimator : estimators) estimates.push_back(estimator->estimate(stats));
  const std::optional<std::size_t> chosen = pick_smallest_codec_estimate(estimates);
  // Nothing has reached `out` at this point, so this failure leaves it untouched.
  if (!chosen) return no_applicable_codec();

  if (auto written = out.write_byte(static_cast<std::uint8_t>(codecs[*chosen])); !written) {
    return written;
  }
  return estimators[*chosen]->serialize(stats, values, out);
}

}  // namespace obrinda::columnar
