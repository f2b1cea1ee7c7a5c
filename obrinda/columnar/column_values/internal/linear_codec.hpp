#pragma once
// Linear codec (codec byte 1): one line through all values plus a non-negative residual per
// value. Body: statistics, VInt slope, VInt intercept, one byte num_bits, then the residuals
// value(i) - line(i) packed with num_bits each. The statistics are not applied when reading.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/bitpacker/bit_unpacker.hpp"
#include "obrinda/columnar/column_values/internal/codec_estimator.hpp"
#include "obrinda/columnar/column_values/internal/column_stats.hpp"
#include "obrinda/columnar/column_values/internal/line.hpp"
#include "obrinda/common/owned_bytes.hpp"

namespace obrinda::columnar {

class LinearCodec {
 public:
  // Reads the body after the codec byte. A missing num_bits byte fails with "failed to fill
  // whole buffer"; a width outside 0-56 and 64, or data shorter than num_rows residuals, as
  // corrupted data.
  static common::IoResult<LinearCodec> open(const common::OwnedBytes& body);

  std::uint64_t stored(std::uint32_t row) const {
    return line_.eval(row) + unpacker_.get(row, data_.span());
  }
  void stored_range(std::uint32_t first, std::span<std::uint64_t> out) const;
  // Appends the rows of [first, min(end, num_rows)) whose stored value lies in [lo, hi].
  void rows_for_stored_range(std::uint64_t lo, std::uint64_t hi, std::uint32_t first,
                             std::uint32_t end, std::vector<std::uint32_t>& rows) const;

  const ColumnStats& stats() const { return stats_; }
  const Line& line() const { return line_; }
  std::uint8_t num_bits() const { return unpacker_.width(); }

 private:
  LinearCodec(ColumnStats stats, Line line, std::uint8_t num_bits, common::OwnedBytes data)
      : stats_(stats), line_(line), unpacker_(num_bits), data_(std::move(data)) {}

  ColumnStats stats_;
  Line line_;
  bitpacker::BitUnpacker unpacker_;
  common::OwnedBytes data_;
};

// Fits the line on the first 512 values, then tracks how far every value lies from it.
// Not applicable to fewer than 512 values.
class LinearEstimator final : public CodecEstimator {
 public:
  static constexpr std::size_t kSampleSize = 512;

  LinearEstimator() { sample_.reserve(kSampleSize); }

  void collect(std::span<const std::uint64_t> values) override;
  void finalize() override;
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  common::IoResult<void> serialize(const ColumnStats& stats, const U64ValueSource& values,
                                   common::Writer& out) const override;

 private:
  // Offset that keeps deviations of either sign comparable as unsigned numbers.
  static constexpr std::uint64_t kBias = (std::uint64_t{1} << 63) - 1;

  void track(std::uint64_t value);

  std::optional<Line> line_;
  std::vector<std::uint64_t> sample_;
  std::uint64_t min_deviation_ = ~std::uint64_t{0};
  std::uint64_t max_deviation_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace obrinda::columnar
