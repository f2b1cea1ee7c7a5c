/*
 * Stores a column as one line plus a packed residual per value, and reads it back by adding the
 * two. For writing, values are collected in row order, finalize settles the intercept, estimate
 * gives the size, and serialize walks the values again to write the residuals. For reading, open
 * checks the header and the data length once, and later reads rely on that.
 */
#include "obrinda/columnar/column_values/internal/linear_codec.hpp"

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/columnar/column_values/internal/codec_errors.hpp"
#include "obrinda/columnar/column_values/internal/packed_run.hpp"

namespace obrinda::columnar {

using bitpacker::bit_width_for_amplitude;
using bitpacker::BitUnpacker;
using bitpacker::packed_len;

common::IoResult<LinearCodec> LinearCodec::open(const common::OwnedBytes& body) {
  common::ByteCursor cursor = body.span();
  auto stats = column_stats_read(cursor);
  if (!stats) return std::unexpected(stats.error());
  auto slope = common::read_vint(cursor);
  if (!slope) return std::unexpected(slope.error());
  auto intercept = common::read_vint(cursor);
  if (!intercept) return std::unexpected(intercept.error());
  // front() needs a byte, so a body that ends after the intercept has to be caught here.
  if (cursor.empty()) return failed_to_fill_whole_buffer();
  const std::uint8_t num_bits = cursor.front();
  cursor = cursor.subspan(1);
  if (!BitUnpacker::is_valid_width(num_bits)) {
    return corrupted_column_values("linear residual width out of range");
  }
  // The cursor has passed the header, so its remaining size gives the offset where the residuals
  // start.
  auto data = body.slice(body.size() - cursor.size(), body.size());
  if (!data) return std::unexpected(data.error());
  if (data->size() < packed_len(stats->num_rows, num_bits)) {
    return corrupted_column_values("linear data shorter than its rows");
  }
  return LinearCodec(*stats, Line{*slope, *intercept}, num_bits, std::move(*data));
}

void LinearCodec::stored_range(std::uint32_t first, std::span<std::uint64_t> out) const {
  unpacker_.get_range(first, out, data_.span());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Residuals are unpacked in bulk first; the line needs the row number in the column, not the
    // index in out.
    out[i] += line_.eval(static_cast<std::uint32_t>(first + i));
  }
}

void LinearCodec::rows_for_stored_range(std::uint64_t lo, std::uint64_t hi, std::uint32_t first,
                                        std::uint32_t end, std::vector<std::uint32_t>& rows) const {
  // Clipping to num_rows keeps the scan inside the packed data; a first at or past the stop adds
  // nothing.
  const std::uint32_t stop = std::min(end, stats_.num_rows);
  for (std::uint32_t row = first; row < stop; ++row) {
    const std::uint64_t v = stored(row);
    if (lo <= v && v <= hi) rows.push_back(row);
  }
}

void LinearEstimator::track(std::uint64_t value) {
  // The bias puts the line itself at 2^63 - 1, so 3 below it gives 2^63 - 4 and 5 above it 2^63 +
  // 4, in the right unsigned order. The row number is count_, so values must arrive in column
  // order.
  const std::uint64_t deviation = value - line_->eval(count_) + kBias;
  min_deviation_ = std::min(min_deviation_, deviation);
  max_deviation_ = std::max(max_deviation_, deviation);
  ++count_;
}

void LinearEstimator::collect(std::span<const std::uint64_t> values) {
  for (std::uint64_t v : values) {
    if (line_) {
      track(v);
      continue;
    }
    sample_.push_back(v);
    if (sample_.size() == kSampleSize) {
      line_ = line_fit_through_values(sample_);
      // The sample is replayed from row 0, so count_ stands at 512 when the next value comes.
      for (std::uint64_t s : sample_) track(s);
      // Swapping with an empty vector releases the memory, which clear() would keep.
      std::vector<std::uint64_t>().swap(sample_);
    }
  }
}

// Run once, after the last collect and before estimate and serialize, which both use the final
// intercept. A lowest value 3 below the line moves the intercept down by 3; a second call would
// move it again.
void LinearEstimator::finalize() {
  // Lowering the intercept to the smallest deviation makes every residual non-negative.
  if (line_) line_->intercept += min_deviation_ - kBias;
}

std::optional<std::uint64_t> LinearEstimator::estimate(const ColumnStats& stats) const {
  if (!line_) return std::nullopt;
  // The bias cancels in the difference: deviations from -3 to +5 give a spread of 8, the largest
  // residual after finalize.
  const std::uint8_t num_bits = bit_width_for_amplitude(max_deviation_ - min_deviation_);
  return column_stats_serialized_len(stats) + vint_len(line_->slope) + vint_len(line_->intercept) +
         packed_len(stats.num_rows, num_bits) + 1;
}

common::IoResult<void> LinearEstimator::serialize(const ColumnStats& stats,
                                                  const U64ValueSource& values,
                                                  common::Writer& out) const {
  // Callers must first see a size from estimate, which returns none in the same case.
  if (!line_) common::fatal("linear codec serialized without a line");
  if (auto written = column_stats_serialize(stats, out); !written) return written;
  if (auto written = line_serialize(*line_, out); !written) return written;
  const std::uint8_t num_bits = bit_width_for_amplitude(max_deviation_ - min_deviation_);
  if (auto written = out.write_byte(num_bits); !written) return written;
  // 256 residuals fill exactly 32 * num_bits bytes, so a full run ends on a byte boundary whatever
  // the width.
  std::uint64_t run[256];
  std::uint32_t row = 0;
  auto cursor = values.walk();
  while (const std::size_t n = read_full(*cursor, run)) {
    for (std::size_t i = 0; i < n; ++i, ++row) run[i] -= line_->eval(row);
    if (auto written = write_packed_run({run, n}, num_bits, out); !written) return written;
    // A short run means the source is used up; after a full last run, the next read returns 0 and
    // ends the loop.
    if (n < std::size(run)) break;
  }
  return {};
}

}  // namespace obrinda::columnar
