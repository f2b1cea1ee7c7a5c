/*
 * Answers how many rows a merge yields and checks a row mapping against the inputs' row counts
 * before its addresses are followed. merge_term_column requires a mapping that has passed
 * check_row_mapping, and merged_num_rows relies on the same limits for its 32-bit result.
 */
#include "obrinda/columnar/columnar/merge/internal/merge_mapping.hpp"

#include <string>

namespace obrinda::columnar {

std::uint32_t merged_num_rows(const MergeRowMapping& mapping) {
  if (const auto* stacked = std::get_if<StackedRowMapping>(&mapping)) {
    return stacked->row_ends.empty() ? 0 : stacked->row_ends.back();
  }
  // The narrowing loses nothing once check_row_mapping has refused more than 0xFFFFFFFF addresses.
  return static_cast<std::uint32_t>(std::get<ShuffledRowMapping>(mapping).new_to_old.size());
}

common::IoResult<void> check_row_mapping(const MergeRowMapping& mapping,
                                         std::span<const std::uint32_t> input_rows) {
  if (const auto* stacked = std::get_if<StackedRowMapping>(&mapping)) {
    if (stacked->row_ends.size() != input_rows.size()) {
      return common::invalid_data("Row mapping has " + std::to_string(stacked->row_ends.size()) +
                                  " inputs, the merge " + std::to_string(input_rows.size()));
    }
    // The sum runs in 64 bits, so input sizes that add up past 32 bits cannot wrap round to a
    // matching row end. Inputs of 3 and 5 rows need row_ends {3, 8}.
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < input_rows.size(); ++i) {
      end += input_rows[i];
      if (stacked->row_ends[i] != end) return common::invalid_data("Stacked row ends do not match the inputs");
    }
    return {};
  }
  const auto& shuffled = std::get<ShuffledRowMapping>(mapping);
  if (shuffled.alive.size() != input_rows.size()) {
    return common::invalid_data("Row mapping alive sets do not match the inputs");
  }
  if (shuffled.new_to_old.size() > 0xFFFFFFFFu) return common::invalid_data("Too many merged rows");
  for (const OldRowAddress& old : shuffled.new_to_old) {
    // Checked first because the row test below indexes input_rows with this number.
    if (old.segment >= input_rows.size()) {
      return common::invalid_data("Merged row from input " + std::to_string(old.segment) + " of " +
                                  std::to_string(input_rows.size()));
    }
    if (old.row >= input_rows[old.segment]) {
      return common::invalid_data("Merged row " + std::to_string(old.row) + " beyond the " +
                                  std::to_string(input_rows[old.segment]) + " rows of input " +
                                  std::to_string(old.segment));
    }
  }
  return {};
}

}  // namespace obrinda::columnar
