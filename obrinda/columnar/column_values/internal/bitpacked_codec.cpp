/*
 * Stores a column as fixed-width quotients (value - min) / gcd behind its statistics, and answers
 * reads and range searches on that packed form. bitpacked_serialize and open both derive the width
 * from the statistics, so the two must use the same formula or the data becomes unreadable. open
 * checks the data length once, and later reads rely on that check for rows below num_rows.
 */
#include "obrinda/columnar/column_values/internal/bitpacked_codec.hpp"

#include <algorithm>

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/columnar/column_values/internal/codec_errors.hpp"
#include "obrinda/columnar/column_values/internal/packed_run.hpp"

namespace obrinda::columnar {

using bitpacker::bit_width_for_amplitude;
using bitpacker::packed_len;

BitpackedCodec::BitpackedCodec(ColumnStats stats, common::OwnedBytes data)
    : stats_(stats), unpacker_(bit_width_for_amplitude(stats.amplitude())), data_(std::move(data)) {}

common::IoResult<BitpackedCodec> BitpackedCodec::open(const common::OwnedBytes& body) {
  common::ByteCursor cursor = body.span();
  auto stats = column_stats_read(cursor);
  if (!stats) return std::unexpected(stats.error());
  // Reading the statistics advanced the cursor, so the difference in sizes is the number of bytes
  // they took and the packed data starts there.
  auto data = body.slice(body.size() - cursor.size(), body.size());
  if (!data) return std::unexpected(data.error());
  const std::uint8_t width = bit_width_for_amplitude(stats->amplitude());
  if (data->size() < packed_len(stats->num_rows, width)) {
    return corrupted_column_values("bitpacked data shorter than its rows");
  }
  return BitpackedCodec(*stats, std::move(*data));
}

void BitpackedCodec::stored_range(std::uint32_t first, std::span<std::uint64_t> out) const {
  // At width 0 every quotient is 0, so each row holds the minimum and there is no data to unpack.
  if (num_bits() == 0) {
    std::fill(out.begin(), out.end(), stats_.min_value);
    return;
  }
  unpacker_.get_range(first, out, data_.span());
  for (std::uint64_t& v : out) v = stats_.min_value + stats_.gcd * v;
}

void BitpackedCodec::rows_for_stored_range(std::uint64_t lo, std::uint64_t hi, std::uint32_t first,
                                           std::uint32_t end, std::vector<std::uint32_t>& rows) const {
  if (lo > hi || hi < stats_.min_value) {
    rows.clear();
    return;
  }
  // Bounds are moved to quotient space, rounding inwards. With min 10 and gcd 10, [15, 25] has
  // offsets 5 and 15, giving ceil 1 and floor 1, which is the value 20 alone. The check above
  // keeps hi - min from wrapping.
  const std::uint64_t lo_offset = lo < stats_.min_value ? 0 : lo - stats_.min_value;
  const std::uint64_t hi_offset = hi - stats_.min_value;
  // ceil(lo / gcd) without overflow, floor(hi / gcd).
  const std::uint64_t q_lo = lo_offset / stats_.gcd + (lo_offset % stats_.gcd != 0 ? 1 : 0);
  const std::uint64_t q_hi = hi_offset / stats_.gcd;
  // Row ranges past the end are clamped to the rows the data holds.
  const std::uint32_t stop = std::min(end, stats_.num_rows);
  if (first >= stop) {
    rows.clear();
    return;
  }
  unpacker_.rows_in_value_range(q_lo, q_hi, first, stop, data_.span(), rows);
}

common::IoResult<void> bitpacked_serialize(const ColumnStats& stats, const U64ValueSource& values,
                                           common::Writer& out) {
  if (auto written = column_stats_serialize(stats, out); !written) return written;
  const std::uint8_t width = bit_width_for_amplitude(stats.amplitude());
  // A full run of 256 values takes 32 * width bytes, a whole number at any width, so consecutive
  // runs join without padding bits between them.
  std::uint64_t run[256];
  auto cursor = values.walk();
  while (const std::size_t n = read_full(*cursor, run)) {
    for (std::size_t i = 0; i < n; ++i) {
      // Requires statistics that cover these values: one below the minimum would wrap around, and
      // one above the maximum could exceed the width.
      run[i] -= stats.min_value;
      if (stats.gcd != 1) run[i] /= stats.gcd;
    }
    if (auto written = write_packed_run({run, n}, width, out); !written) return written;
    if (n < std::size(run)) break;
  }
  return {};
}

// The size follows from the statistics alone, which is why collect() can ignore the values.
std::optional<std::uint64_t> BitpackedEstimator::estimate(const ColumnStats& stats) const {
  return column_stats_serialized_len(stats) +
         packed_len(stats.num_rows, bit_width_for_amplitude(stats.amplitude()));
}

}  // namespace obrinda::columnar
