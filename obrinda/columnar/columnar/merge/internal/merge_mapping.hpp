#pragma once
// MergeRowMapping: which row of which input becomes which row of a merged columnar file.
//   Stacked:  the inputs one after the other, no row dropped.
//   Shuffled: one old row address per new row, in new-row order; rows may be dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "obrinda/common/bitset.hpp"
#include "obrinda/common/io_error.hpp"

namespace obrinda::columnar {

struct StackedRowMapping {
  // row_ends[i] = rows of inputs 0..i; input i starts at row_ends[i - 1] (0 for the first).
  std::vector<std::uint32_t> row_ends;

  std::uint32_t offset(std::size_t input) const { return input == 0 ? 0 : row_ends[input - 1]; }
};

struct OldRowAddress {
  std::uint32_t segment = 0;  // input number
  std::uint32_t row = 0;
  friend bool operator==(const OldRowAddress&, const OldRowAddress&) = default;
};

struct ShuffledRowMapping {
  std::vector<OldRowAddress> new_to_old;
  // One entry per input: absent when every row of that input survives, else its surviving rows.
  std::vector<std::optional<common::ReadOnlyBitSet>> alive;
};

using MergeRowMapping = std::variant<StackedRowMapping, ShuffledRowMapping>;

std::uint32_t merged_num_rows(const MergeRowMapping& mapping);

// Checks the mapping against the inputs' row counts: a stacked mapping has one entry per input
// and the inputs' sizes; every shuffled address names an input and a row inside it, and the
// alive list has one entry per input. Anything else is corrupt data (invalid data).
common::IoResult<void> check_row_mapping(const MergeRowMapping& mapping,
                                         std::span<const std::uint32_t> input_rows);

}  // namespace obrinda::columnar
