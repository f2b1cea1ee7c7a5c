#pragma once
// ColumnIndex: which rows of a column have values and where those values lie in the column's
// value sequence. Stored as a kind byte (0 full, 1 optional, 2 multivalued) and the kind's
// body; the empty kind exists only in memory (a segment without the column, in a merge).

#include <cstdint>
#include <variant>
#include <vector>

#include "obrinda/columnar/column_index/internal/multivalued_index.hpp"
#include "obrinda/columnar/column_index/internal/optional_index.hpp"
#include "obrinda/columnar/column_index/internal/row_source.hpp"
#include "obrinda/columnar/column_values/internal/value_source.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

enum class ColumnIndexKind : std::uint8_t {
  kFull = 0,
  kOptional = 1,
  kMultivalued = 2,
};

// No row of `num_rows` has a value.
struct EmptyIndex {
  std::uint32_t num_rows = 0;
};
// Every row has exactly one value: value position = row.
struct FullIndex {};

class ColumnIndex {
 public:
  using Variant = std::variant<EmptyIndex, FullIndex, OptionalIndex, MultivaluedIndex>;

  // Implicit, so that every kind converts to an index.
  ColumnIndex(Variant index) : index_(std::move(index)) {}

  const Variant& variant() const { return index_; }
  const OptionalIndex* optional() const { return std::get_if<OptionalIndex>(&index_); }
  const MultivaluedIndex* multivalued() const { return std::get_if<MultivaluedIndex>(&index_); }
  bool is_full() const { return std::holds_alternative<FullIndex>(index_); }
  bool is_empty() const { return std::holds_alternative<EmptyIndex>(index_); }

  // Requires for an optional index: `row` below its row count.
  bool has_value(std::uint32_t row) const;
  // The row's value positions; empty when it has none. Full: [row, row + 1), unchecked.
  ValueRange value_range_for_row(std::uint32_t row) const;
  // The value positions of rows [first_row, end_row).
  ValueRange value_range_for_rows(std::uint32_t first_row, std::uint32_t end_row) const;
  // Rewrites ascending value positions in place into the ascending rows holding them, each
  // row once. Requires: the positions come from the values of rows starting at `docid_start`.
  void rows_for_value_ids(std::uint32_t docid_start, std::vector<std::uint32_t>& value_ids) const;

 private:
  Variant index_;
};

// Opens a stored column index of columnar format `version`. Empty bytes: "Failed to
// deserialize column index. Empty buffer." (unexpected end); a kind byte of 3 or more:
// "Invalid data" (invalid data); the kinds' own open errors unchanged.
common::IoResult<ColumnIndex> column_index_open(const common::OwnedBytes& bytes, std::uint32_t version);

// What a writer stores as a column index. The sources must outlive the call.
struct WritableFull {};
struct WritableOptional {
  const RowIdSource& non_null_rows;
  std::uint32_t num_rows;
};
struct WritableMultivalued {
  const RowIdSource& non_null_rows;      // rows with at least one value
  const U64ValueSource& start_offsets;  // 0, then the running total after each such row
  std::uint32_t num_rows;
};
// The alternatives' order is the stored kind byte.
using WritableColumnIndex = std::variant<WritableFull, WritableOptional, WritableMultivalued>;

// Writes the kind byte and the body; returns the bytes written, kind byte included.
common::IoResult<std::uint32_t> serialize_column_index(const WritableColumnIndex& index,
                                                       common::Writer& out);

}  // namespace obrinda::columnar
