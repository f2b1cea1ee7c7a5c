#pragma once
// The per-codec state of one codec choice. Operations run in this order: collect every
// value, finalize once, estimate once and, when chosen, serialize once.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "obrinda/columnar/column_values/internal/column_stats.hpp"
#include "obrinda/columnar/column_values/internal/value_source.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

// The codec byte that starts stored column values.
enum class U64CodecKind : std::uint8_t {
  kBitpacked = 0,
  kLinear = 1,
  kBlockwiseLinear = 2,
};

class CodecEstimator {
 public:
  virtual ~CodecEstimator() = default;
  // Takes the next values in row order.
  virtual void collect(std::span<const std::uint64_t> values) = 0;
  virtual void finalize() = 0;
  // Bytes the codec body would take, or nothing when the codec does not apply.
  virtual std::optional<std::uint64_t> estimate(const ColumnStats& stats) const = 0;
  // Writes the codec body (without the codec byte) from a fresh walk over the values.
  // Requires: the values are the ones collected, `stats` their statistics.
  virtual common::IoResult<void> serialize(const ColumnStats& stats, const U64ValueSource& values,
                                           common::Writer& out) const = 0;
};

std::unique_ptr<CodecEstimator> make_codec_estimator(U64CodecKind kind);

}  // namespace obrinda::columnar
