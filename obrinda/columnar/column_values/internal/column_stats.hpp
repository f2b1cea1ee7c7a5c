#pragma once
// Column statistics: the first thing stored in every u64 column body. Smallest and largest
// value, the greatest common divisor of the values' distances from the first value, and the
// number of values. Stored as four VInts: min, gcd, (max - min) / gcd, num_rows.

#include <cstdint>
#include <optional>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/vint.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

struct ColumnStats {
  std::uint64_t min_value = 0;  // 0 for an empty column
  std::uint64_t max_value = 0;  // 0 for an empty column
  std::uint64_t gcd = 1;        // never 0; 1 when no value differs from the first
  std::uint32_t num_rows = 0;

  // (max - min) / gcd: the largest normalised value.
  std::uint64_t amplitude() const { return (max_value - min_value) / gcd; }

  friend bool operator==(const ColumnStats&, const ColumnStats&) = default;
};

// Folds values into statistics, one pass.
class ColumnStatsCollector {
 public:
  void collect(std::uint64_t value);
  // The statistics of everything collected: gcd 1 when none was found, min and max 0 when
  // no value came.
  ColumnStats stats() const;

 private:
  std::uint64_t min_ = ~std::uint64_t{0};
  std::uint64_t max_ = 0;
  std::uint32_t count_ = 0;
  std::optional<std::uint64_t> first_;
  std::optional<std::uint64_t> gcd_;
};

common::IoResult<void> column_stats_serialize(const ColumnStats& stats, common::Writer& out);
std::uint64_t column_stats_serialized_len(const ColumnStats& stats);
// Reads the four VInts and advances the cursor. A gcd of 0 fails with "GCD of 0 is
// forbidden" before the rest is read; a VInt that runs out with "Reach end of buffer while
// reading VInt" (both invalid data).
common::IoResult<ColumnStats> column_stats_read(common::ByteCursor& cursor);

// Bytes the VInt of v takes (1 to 10).
std::uint64_t vint_len(std::uint64_t v);

}  // namespace obrinda::columnar
