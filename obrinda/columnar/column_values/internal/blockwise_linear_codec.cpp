/*
 * Compresses a column in blocks of 512 rows, keeping for each block a fitted line and the
 * bit-packed distances of its values from that line. blockwise_linear_serialize writes the
 * residuals as it goes and the block metas after them, so open starts from the length in the last
 * four bytes and works back. open also rebuilds each block's data offset, which is not stored. The
 * estimator predicts the size in a separate pass: collect for all values, then finalize, then
 * estimate.
 */
#include "obrinda/columnar/column_values/internal/blockwise_linear_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/columnar/column_values/internal/codec_errors.hpp"
#include "obrinda/columnar/column_values/internal/packed_run.hpp"

namespace obrinda::columnar {

using bitpacker::bit_width_for_amplitude;
using bitpacker::BitUnpacker;
using bitpacker::packed_len;

namespace {

// Largest residual of `values` above `line`.
std::uint64_t max_residual(std::span<const std::uint64_t> values, const Line& line) {
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The subtraction is modulo 2^64, so a value under the line would show up as a huge residual
    // and force a wide block. Decoding adds modulo 2^64 as well and would still restore it.
    largest = std::max(largest, values[i] - line.eval(static_cast<std::uint32_t>(i)));
  }
  return largest;
}

// The division by the gcd that serialize applies, counted as bits saved per row.
std::uint64_t gcd_deduction(const ColumnStats& stats) {
  if (stats.gcd < 2) return 0;
  const auto rows = static_cast<float>(stats.num_rows);
  const float bits = std::floor(std::log2(static_cast<float>(stats.gcd)));
  const float bytes = std::trunc(rows * bits * 0.125f);
  // Converting a float of 2^64 or more to u64 is undefined, so such a result saturates. The
  // negated comparison catches NaN too.
  if (!(bytes < 18446744073709551616.0f)) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace

common::IoResult<BlockwiseLinearCodec> BlockwiseLinearCodec::open(const common::OwnedBytes& body) {
  common::ByteCursor cursor = body.span();
  auto stats = column_stats_read(cursor);
  if (!stats) return std::unexpected(stats.error());
  if (cursor.size() < 4) return corrupted_column_values("blockwise-linear body has no meta length");
  std::uint32_t meta_len;
  std::memcpy(&meta_len, cursor.data() + cursor.size() - 4, 4);
  const std::size_t before_footer = cursor.size() - 4;
  // This check must come before the subtraction that yields data_len, which would otherwise wrap.
  if (meta_len > before_footer) {
    return corrupted_column_values("blockwise-linear meta length beyond the body");
  }
  const std::size_t data_start = body.size() - cursor.size();
  const std::size_t data_len = before_footer - meta_len;
  common::ByteCursor metas = cursor.subspan(data_len, meta_len);

  // The sum is done in 64 bits because a row count near 2^32 plus 511 would wrap in 32. 513 rows
  // give 2 blocks.
  const std::uint64_t num_blocks = (std::uint64_t{stats->num_rows} + kBlockSize - 1) / kBlockSize;
  std::vector<BlockwiseLinearBlock> blocks;
  // The capacity does not follow num_blocks, which comes from the input and is not yet backed by
  // any meta bytes. A row count that is too large fails in the loop when the metas run out.
  blocks.reserve(4);
  std::uint64_t next_start = 0;
  for (std::uint64_t b = 0; b < num_blocks; ++b) {
    auto slope = common::read_vint(metas);
    if (!slope) return std::unexpected(slope.error());
    auto intercept = common::read_vint(metas);
    if (!intercept) return std::unexpected(intercept.error());
    if (metas.empty()) return failed_to_fill_whole_buffer();
    const std::uint8_t width = metas.front();
    metas = metas.subspan(1);
    if (!BitUnpacker::is_valid_width(width)) {
      return corrupted_column_values("blockwise-linear residual width out of range");
    }
    // The last block may be short: of 513 rows, block 1 holds 1, and only that many residuals must
    // fit in the data.
    const std::uint64_t rows = std::min<std::uint64_t>(kBlockSize, stats->num_rows - b * kBlockSize);
    if (next_start + packed_len(rows, width) > data_len) {
      return corrupted_column_values("blockwise-linear block beyond the data");
    }
    blocks.push_back(BlockwiseLinearBlock{Line{*slope, *intercept}, BitUnpacker(width), next_start});
    // A full block takes 512 * width / 8 = 64 * width bytes. For a short last block this
    // overshoots, but no block follows to use it.
    next_start += std::uint64_t{64} * width;
  }
  auto data = body.slice(data_start, data_start + data_len);
  if (!data) return std::unexpected(data.error());
  return BlockwiseLinearCodec(*stats, std::move(blocks), std::move(*data));
}

void BlockwiseLinearCodec::stored_range(std::uint32_t first, std::span<std::uint64_t> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = stored(static_cast<std::uint32_t>(first + i));
}

void BlockwiseLinearCodec::rows_for_stored_range(std::uint64_t lo, std::uint64_t hi,
                                                 std::uint32_t first, std::uint32_t end,
                                                 std::vector<std::uint32_t>& rows) const {
  const std::uint32_t stop = std::min(end, stats_.num_rows);
  // Each block has its own line, so value bounds do not map to one pair of residual bounds as in
  // the plain bitpacked codec. Each row is decoded and compared instead.
  for (std::uint32_t row = first; row < stop; ++row) {
    const std::uint64_t v = stored(row);
    if (lo <= v && v <= hi) rows.push_back(row);
  }
}

void BlockwiseLinearEstimator::estimate_block() {
  // finalize calls this with whatever is left. After a multiple of 512 values that is nothing, and
  // fitting it would count a meta for a block that is never written.
  if (block_.empty()) return;
  const Line line = line_fit_through_values(block_);
  const std::uint8_t width = bit_width_for_amplitude(max_residual(block_, line));
  residual_bytes_ += packed_len(block_.size(), width);
  meta_bytes_ += vint_len(line.slope) + vint_len(line.intercept) + 1;
  block_.clear();
}

void BlockwiseLinearEstimator::collect(std::span<const std::uint64_t> values) {
  for (std::uint64_t v : values) {
    block_.push_back(v);
    // Blocks are cut every 512 values however the input is split across calls, so they match the
    // blocks serialize makes.
    if (block_.size() == kBlockSize) estimate_block();
  }
}

void BlockwiseLinearEstimator::finalize() { estimate_block(); }

std::optional<std::uint64_t> BlockwiseLinearEstimator::estimate(const ColumnStats& stats) const {
  // The 4 is the meta length footer. The deduction is approximate and can exceed the total, so the
  // result stops at 0 rather than wrapping.
  const std::uint64_t total = column_stats_serialized_len(stats) + meta_bytes_ + residual_bytes_ + 4;
  const std::uint64_t deduction = gcd_deduction(stats);
  return total > deduction ? total - deduction : 0;
}

common::IoResult<void> BlockwiseLinearEstimator::serialize(const ColumnStats& stats,
                                                           const U64ValueSource& values,
                                                           common::Writer& out) const {
  return blockwise_linear_serialize(stats, values, out);
}

common::IoResult<void> blockwise_linear_serialize(const ColumnStats& stats,
                                                  const U64ValueSource& values,
                                                  common::Writer& out) {
  if (auto written = column_stats_serialize(stats, out); !written) return written;
  // Every block but the last holds 512 values, so each next block starts on a byte boundary.
  std::vector<std::uint8_t> metas;
  std::uint64_t block[kBlockSize];
  std::uint64_t rows = 0;
  auto cursor = values.walk();
  for (;;) {
    const std::size_t n = read_full(*cursor, block);
    if (n == 0) break;
    rows += n;
    const std::span<std::uint64_t> normalized(block, n);
    for (std::uint64_t& v : normalized) {
      v -= stats.min_value;
      if (stats.gcd != 1) v /= stats.gcd;
    }
    // The fit must come before the loop below, which overwrites the normalised values with their
    // residuals in the same buffer.
    const Line line = line_fit_through_values(normalized);
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      normalized[i] -= line.eval(static_cast<std::uint32_t>(i));
      largest = std::max(largest, normalized[i]);
    }
    const std::uint8_t width = bit_width_for_amplitude(largest);
    if (auto written = write_packed_run(normalized, width, out); !written) return written;
    common::write_vint_bytes(line.slope, metas);
    common::write_vint_bytes(line.intercept, metas);
    metas.push_back(width);
    if (n < kBlockSize) break;
  }
  // The reader derives the number of blocks and the last block's length from stats.num_rows, so a
  // mismatch would leave a body that decodes wrongly. It is known only after the residuals are
  // out, hence a stop rather than a returned error.
  if (rows != stats.num_rows) common::fatal("blockwise-linear values do not match their row count");
  if (auto written = out.write_all(metas); !written) return written;
  // An empty column has no metas, and its body is the statistics followed by a zero length.
  std::uint8_t footer[4];
  const auto meta_len = static_cast<std::uint32_t>(metas.size());
  std::memcpy(footer, &meta_len, 4);
  return out.write_all(footer);
}

}  // namespace obrinda::columnar
