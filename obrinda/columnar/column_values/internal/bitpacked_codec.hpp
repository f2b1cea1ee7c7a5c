#pragma once
// Bitpacked codec (codec byte 0): statistics, then (value - min) / gcd for each value packed
// with the width of (max - min) / gcd. The width is not stored; writer and reader derive it
// from the statistics.

#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/bitpacker/bit_unpacker.hpp"
#include "obrinda/columnar/column_values/internal/codec_estimator.hpp"
#include "obrinda/columnar/column_values/internal/column_stats.hpp"
#include "obrinda/common/owned_bytes.hpp"

namespace obrinda::columnar {

// The opened codec: stored values by row.
class BitpackedCodec {
 public:
  // Reads the body after the codec byte. Fails on bad statistics, and when the data is
  // shorter than num_rows values of the width need.
  static common::IoResult<BitpackedCodec> open(const common::OwnedBytes& body);

  std::uint64_t stored(std::uint32_t row) const {
    return stats_.min_value + stats_.gcd * unpacker_.get(row, data_.span());
  }
  // Stored values of rows first .. first + out.size() - 1.
  void stored_range(std::uint32_t first, std::span<std::uint64_t> out) const;
  // Replaces `rows` with the rows of [first, min(end, num_rows)) whose stored value lies in
  // [lo, hi]. Never computes a stored value: the bounds become packed-value bounds.
  void rows_for_stored_range(std::uint64_t lo, std::uint64_t hi, std::uint32_t first,
                             std::uint32_t end, std::vector<std::uint32_t>& rows) const;

  const ColumnStats& stats() const { return stats_; }
  std::uint8_t num_bits() const { return unpacker_.width(); }

 private:
  BitpackedCodec(ColumnStats stats, common::OwnedBytes data);

  ColumnStats stats_;
  bitpacker::BitUnpacker unpacker_;
  common::OwnedBytes data_;
};

// Writes the body: statistics, then the packed normalised values.
common::IoResult<void> bitpacked_serialize(const ColumnStats& stats, const U64ValueSource& values,
                                           common::Writer& out);

// Estimate: statistics length + the packed bytes; always applicable.
class BitpackedEstimator final : public CodecEstimator {
 public:
  void collect(std::span<const std::uint64_t>) override {}
  void finalize() override {}
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  common::IoResult<void> serialize(const ColumnStats& stats, const U64ValueSource& values,
                                   common::Writer& out) const override {
    return bitpacked_serialize(stats, values, out);
  }
};

}  // namespace obrinda::columnar
