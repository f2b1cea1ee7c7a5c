#pragma once
// The column index of a merged column, built from the inputs' column indexes and the row
// mapping. Nothing is computed up front: the rows with values and the start offsets are
// sequences walked by the column index serializer, so memory does not grow with the rows.

#include <cstdint>
#include <memory>
#include <span>

#include "obrinda/columnar/column_index/internal/column_index.hpp"
#include "obrinda/columnar/columnar/merge/internal/merge_mapping.hpp"

namespace obrinda::columnar {

// The merged kind. Stacked: the greatest input kind (an empty index counts as optional when it
// covers rows, full when it covers none; no input gives full). Shuffled: each input judged on
// its surviving rows when it has an alive set (one value per row: full, none: optional, two or
// more: multivalued), else as stacked. Requires: one index per input; rows of the alive sets
// beyond an input's rows read as rows without a value.
ColumnIndexKind merged_column_index_kind(std::span<const ColumnIndex> indexes, const MergeRowMapping& mapping);

// The rows with values and the start offsets of the merged column, as the serializer wants them.
// Holds references to `indexes` and `mapping`, which must outlive it.
class MergedColumnIndex {
 public:
  // Requires: one index per input, a mapping passed by check_row_mapping and, for a stacked
  // mapping, a kind at least merged_column_index_kind (a multivalued input under the kind
  // optional stops the process). A multivalued column of 2^32 values or more does not fit the
  // u32 start offsets and is refused (invalid input).
  static common::IoResult<MergedColumnIndex> build(std::span<const ColumnIndex> indexes,
                                                   const MergeRowMapping& mapping, ColumnIndexKind kind);

  ColumnIndexKind kind() const { return kind_; }
  std::uint32_t num_rows() const { return num_rows_; }
  // Valid while this object lives.
  WritableColumnIndex writable() const;

 private:
  ColumnIndexKind kind_ = ColumnIndexKind::kFull;
  std::uint32_t num_rows_ = 0;
  std::unique_ptr<RowIdSource> rows_;
  std::unique_ptr<U64ValueSource> starts_;
};

}  // namespace obrinda::columnar
