#pragma once
// Test helpers: column indexes written into memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/columnar/column_index/internal/multivalued_index.hpp"
#include "obrinda/columnar/column_index/internal/optional_index.hpp"
#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar::testing {

inline std::vector<std::uint8_t> optional_index_bytes(std::span<const std::uint32_t> rows,
                                                      std::uint32_t num_rows) {
  common::VecWriter out;
  auto written = optional_index_serialize(SpanRowIdSource(rows), num_rows, out);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
  return out.take();
}
inline std::vector<std::uint8_t> optional_index_bytes(std::initializer_list<std::uint32_t> rows,
                                                      std::uint32_t num_rows) {
  return optional_index_bytes(std::span<const std::uint32_t>(rows.begin(), rows.size()), num_rows);
}

// The rows and start offsets of a multivalued column from each row's value count.
struct MultivaluedLayout {
  std::vector<std::uint32_t> rows;            // rows with values
  std::vector<std::uint64_t> start_offsets;   // version 2: one per such row, then the total
  std::vector<std::uint64_t> legacy_offsets;  // version 1: one per row, then the total
};
inline MultivaluedLayout multivalued_layout(std::span<const std::uint32_t> counts) {
  MultivaluedLayout layout;
  std::uint64_t total = 0;
  for (std::uint32_t row = 0; row < counts.size(); ++row) {
    layout.legacy_offsets.push_back(total);
    if (counts[row] > 0) {
      layout.rows.push_back(row);
      layout.start_offsets.push_back(total);
    }
    total += counts[row];
  }
  layout.start_offsets.push_back(total);
  layout.legacy_offsets.push_back(total);
  return layout;
}

// A multivalued index whose rows hold `counts` values, in the version 2 and legacy forms.
inline common::OwnedBytes version2_bytes(std::span<const std::uint32_t> counts) {
  const auto layout = multivalued_layout(counts);
  common::VecWriter out;
  auto written = multivalued_index_serialize(SpanRowIdSource(layout.rows),
                                             static_cast<std::uint32_t>(counts.size()),
                                             SpanValueSource(layout.start_offsets), out);
  EXPECT_TRUE(written.has_value());
  return common::OwnedBytes(out.take());
}

inline common::OwnedBytes version1_bytes(std::span<const std::uint32_t> counts) {
  const auto layout = multivalued_layout(counts);
  common::VecWriter out;
  EXPECT_TRUE(column_values_choose_codec(SpanValueSource(layout.legacy_offsets), kRowOffsetCodecs, out));
  return common::OwnedBytes(out.take());
}

}  // namespace obrinda::columnar::testing
