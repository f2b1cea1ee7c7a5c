/*
 * Gathers a column's minimum, maximum, gcd and row count, and converts them to and from four
 * VInts. The gcd covers distances from the first value, so the values need not be multiples of it
 * themselves. The stored form holds the amplitude in gcd steps instead of the maximum.
 */
#include "obrinda/columnar/column_values/internal/column_stats.hpp"

#include <algorithm>
#include <numeric>

namespace obrinda::columnar {

void ColumnStatsCollector::collect(std::uint64_t value) {
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  ++count_;
  if (!first_) {
    first_ = value;
    return;
  }
  const std::uint64_t diff = value > *first_ ? value - *first_ : *first_ - value;
  if (diff == 0) return;
  if (!gcd_) {
    gcd_ = diff;
    return;
  }
  // Skips the costlier std::gcd when the result cannot change. For 10, 22, 18 the distances are 12
  // and 8; 8 is no multiple of 12, so the gcd drops to 4.
  if (*gcd_ == 1 || diff % *gcd_ == 0) return;
  gcd_ = std::gcd(*gcd_, diff);
}

ColumnStats ColumnStatsCollector::stats() const {
  if (count_ == 0) return ColumnStats{};
  // Equal values leave no distance, and the gcd falls back to 1, as 0 would be refused on reading.
  return ColumnStats{min_, max_, gcd_.value_or(1), count_};
}

std::uint64_t vint_len(std::uint64_t v) {
  std::uint8_t buf[common::kMaxVIntLen];
  return common::encode_vint(v, buf);
}

common::IoResult<void> column_stats_serialize(const ColumnStats& stats, common::Writer& out) {
  for (std::uint64_t v : {stats.min_value, stats.gcd, stats.amplitude(), std::uint64_t{stats.num_rows}}) {
    if (auto written = common::write_vint(v, out); !written) return written;
  }
  return {};
}

std::uint64_t column_stats_serialized_len(const ColumnStats& stats) {
  // Must count the same four fields that column_stats_serialize writes, or size estimates drift.
  return vint_len(stats.min_value) + vint_len(stats.gcd) + vint_len(stats.amplitude()) +
         vint_len(stats.num_rows);
}

common::IoResult<ColumnStats> column_stats_read(common::ByteCursor& cursor) {
  ColumnStats stats;
  auto min_value = common::read_vint(cursor);
  if (!min_value) return std::unexpected(min_value.error());
  auto gcd = common::read_vint(cursor);
  if (!gcd) return std::unexpected(gcd.error());
  if (*gcd == 0) return common::invalid_data("GCD of 0 is forbidden");
  auto amplitude = common::read_vint(cursor);
  if (!amplitude) return std::unexpected(amplitude.error());
  auto num_rows = common::read_vint(cursor);
  if (!num_rows) return std::unexpected(num_rows.error());
  stats.min_value = *min_value;
  stats.gcd = *gcd;
  // For example, minimum 1, gcd 2 and amplitude 3 give back 7.
  stats.max_value = *min_value + *gcd * *amplitude;
  stats.num_rows = static_cast<std::uint32_t>(*num_rows);
  return stats;
}

}  // namespace obrinda::columnar
