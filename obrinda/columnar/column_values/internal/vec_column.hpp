/*
 * Serves a column straight from a vector it owns, with no encoding. The constructor scans the
 * values once for their bounds; after that nothing changes, and the reader methods answer from the
 * vector and the two cached bounds.
 */
#pragma once
// VecColumn: a column over an in-memory list of u64 values with their minimum and maximum.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"

namespace obrinda::columnar {

class VecColumn final : public ColumnValueReaderImpl<VecColumn, std::uint64_t> {
 public:
  explicit VecColumn(std::vector<std::uint64_t> values) : values_(std::move(values)) {
    if (!values_.empty()) {
      const auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
      min_ = *lo;
      max_ = *hi;
    }
  }

  // No bounds check: position must be below num_values().
  std::uint64_t get(std::uint32_t position) const { return values_[position]; }

  void values_in_range(std::uint32_t first, std::span<std::uint64_t> out) const override {
    // The length of out sets how many values are copied, so first + out.size() must not pass the
    // end.
    std::copy_n(values_.begin() + first, out.size(), out.begin());
  }
  void rows_for_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t first,
                            std::uint32_t end, std::vector<std::uint32_t>& positions) const override {
    // An end beyond the column is cut to its length. Matches are appended to what positions
    // already holds.
    const auto stop = static_cast<std::uint32_t>(std::min<std::size_t>(end, values_.size()));
    for (std::uint32_t p = first; p < stop; ++p) {
      if (low <= values_[p] && values_[p] <= high) positions.push_back(p);
    }
  }
  std::uint64_t min_value() const override { return min_; }
  std::uint64_t max_value() const override { return max_; }
  std::uint32_t num_values() const override { return static_cast<std::uint32_t>(values_.size()); }

  const std::vector<std::uint64_t>& values() const { return values_; }

 private:
  std::vector<std::uint64_t> values_;
  // Both bounds stay 0 for an empty column.
  std::uint64_t min_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace obrinda::columnar
