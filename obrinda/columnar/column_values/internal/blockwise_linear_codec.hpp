#pragma once
// Blockwise-linear codec (codec byte 2): values cut into blocks of 512, each with its own line
// through the normalised values (value - min) / gcd and a bit-packed residual per value.
// Body: statistics, the residuals of all blocks as one bit stream, per block VInt slope,
// VInt intercept and one width byte, then the u32 byte length of those block metas.

#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/bitpacker/bit_unpacker.hpp"
#include "obrinda/columnar/column_values/internal/codec_estimator.hpp"
#include "obrinda/columnar/column_values/internal/column_stats.hpp"
#include "obrinda/columnar/column_values/internal/line.hpp"
#include "obrinda/common/owned_bytes.hpp"

namespace obrinda::columnar {

inline constexpr std::uint32_t kBlockSize = 512;

struct BlockwiseLinearBlock {
  Line line;
  bitpacker::BitUnpacker unpacker;
  std::uint64_t data_start = 0;  // byte offset of the block's residuals in the data
};

class BlockwiseLinearCodec {
 public:
  // Reads the body after the codec byte: statistics, then ceil(num_rows / 512) block metas.
  // A body too short for its meta length, a width outside 0-56 and 64, or a block whose
  // residuals run past the data is refused as corrupted data; reads need no checks after.
  static common::IoResult<BlockwiseLinearCodec> open(const common::OwnedBytes& body);

  std::uint64_t stored(std::uint32_t row) const {
    const BlockwiseLinearBlock& block = blocks_[row >> 9];
    const std::uint32_t p = row & (kBlockSize - 1);
    // The stream runs to the end of all data, so the 8-byte window may reach into later blocks.
    const std::uint64_t residual = block.unpacker.get(p, data_.span().subspan(block.data_start));
    return stats_.min_value + stats_.gcd * (block.line.eval(p) + residual);
  }
  void stored_range(std::uint32_t first, std::span<std::uint64_t> out) const;
  // Appends the rows of [first, min(end, num_rows)) whose stored value lies in [lo, hi].
  void rows_for_stored_range(std::uint64_t lo, std::uint64_t hi, std::uint32_t first,
                             std::uint32_t end, std::vector<std::uint32_t>& rows) const;

  const ColumnStats& stats() const { return stats_; }
  std::span<const BlockwiseLinearBlock> blocks() const { return blocks_; }

 private:
  BlockwiseLinearCodec(ColumnStats stats, std::vector<BlockwiseLinearBlock> blocks,
                       common::OwnedBytes data)
      : stats_(stats), blocks_(std::move(blocks)), data_(std::move(data)) {}

  ColumnStats stats_;
  std::vector<BlockwiseLinearBlock> blocks_;
  common::OwnedBytes data_;
};

// Estimates from the raw values, block by block; never declines.
class BlockwiseLinearEstimator final : public CodecEstimator {
 public:
  BlockwiseLinearEstimator() { block_.reserve(kBlockSize); }

  void collect(std::span<const std::uint64_t> values) override;
  void finalize() override;
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  common::IoResult<void> serialize(const ColumnStats& stats, const U64ValueSource& values,
                                   common::Writer& out) const override;

 private:
  void estimate_block();

  std::vector<std::uint64_t> block_;
  std::uint64_t residual_bytes_ = 0;
  std::uint64_t meta_bytes_ = 0;
};

// Writes the body. Requires: `values` yields exactly stats.num_rows values; otherwise stops
// the process.
common::IoResult<void> blockwise_linear_serialize(const ColumnStats& stats,
                                                  const U64ValueSource& values,
                                                  common::Writer& out);

}  // namespace obrinda::columnar
