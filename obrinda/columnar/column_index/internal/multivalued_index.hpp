#pragma once
// MultivaluedIndex: where each row's values lie in a column whose rows hold any number of
// values. The values are stored row after row; start offsets give each row's span.
//
// Version 1 (legacy files): the start offsets alone, one per row plus the total.
// Version 2: [optional index of the rows with values, L bytes][start offsets, one per such row
// plus the total][u32 L]. Start offsets are u64 column values (codec byte first).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "obrinda/columnar/column_index/internal/optional_index.hpp"
#include "obrinda/columnar/column_index/internal/row_source.hpp"
#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"
#include "obrinda/columnar/column_values/internal/value_source.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

// A half-open range of value positions [start, end).
struct ValueRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

class MultivaluedIndex {
 public:
  // Opens the stored form of columnar format `version` (1: legacy, otherwise version 2).
  // Corrupt bytes are invalid data: a version 2 range under 4 bytes or an L beyond it, no start
  // offset at all, or (version 2) a start offset count other than the optional index's rows
  // with values plus one.
  static common::IoResult<MultivaluedIndex> open(const common::OwnedBytes& bytes,
                                                 std::uint32_t version);

  std::uint32_t format_version() const { return rows_ ? 2 : 1; }
  // The rows with values (version 2 only).
  const std::optional<OptionalIndex>& optional_index() const { return rows_; }
  const ColumnValueReader<std::uint32_t>& start_offsets() const { return *starts_; }
  // Number of values of the column: the last start offset.
  std::uint32_t num_values() const { return total_; }

  bool has_value(std::uint32_t row) const;
  ValueRange value_range_for_row(std::uint32_t row) const;
  ValueRange value_range_for_rows(std::uint32_t first_row, std::uint32_t end_row) const;

  // Rewrites ascending value positions in place into the distinct rows that hold them,
  // ascending, and shortens the list to them. Requires: no position before the first value of
  // `docid_start` (the process stops otherwise) and none at or past num_values().
  void select_batch_in_place(std::uint32_t docid_start, std::vector<std::uint32_t>& value_ids) const;

 private:
  MultivaluedIndex(std::optional<OptionalIndex> rows, ColumnValues<std::uint32_t> starts)
      : rows_(std::move(rows)),
        starts_(std::move(starts)),
        last_(starts_->num_values() - 1),
        total_(starts_->value_at(last_)) {}

  // Start offset i, i at most last_. Offsets above the total (damaged data) read as the total,
  // so that every span stays inside the values.
  std::uint32_t start(std::uint32_t i) const { return std::min(starts_->value_at(i), total_); }
  ValueRange span(std::uint32_t i) const {
    const std::uint32_t s = start(i);
    return {s, std::max(s, start(i + 1))};
  }

  std::optional<OptionalIndex> rows_;   // version 2
  ColumnValues<std::uint32_t> starts_;  // at least one value
  std::uint32_t last_;                  // index of the last start offset
  std::uint32_t total_;
};

// Writes the version 2 stored form: the optional index of `rows` for `num_rows`, the start
// offsets with the codec choice among bitpacked and linear, then the optional index's length.
common::IoResult<void> multivalued_index_serialize(const RowIdSource& rows, std::uint32_t num_rows,
                                                   const U64ValueSource& start_offsets,
                                                   common::Writer& out);

}  // namespace obrinda::columnar
