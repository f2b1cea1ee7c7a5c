#pragma once
// Openers of stored column values: the codec byte (0 bitpacked, 1 linear, 2 blockwise
// linear), then the codec body. Each returns a shared reader of its value type that keeps
// slices of `bytes` without copying them.
//
// Failures: empty bytes or a codec byte above 2 give "Failed to read codec type" (invalid
// data); the codec's own errors are passed up unchanged.

#include <cstdint>

#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"
#include "obrinda/columnar/column_values/stored_value.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"

namespace obrinda::columnar {

common::IoResult<ColumnValues<std::uint64_t>> column_values_open_u64(const common::OwnedBytes& bytes);
common::IoResult<ColumnValues<std::int64_t>> column_values_open_i64(const common::OwnedBytes& bytes);
common::IoResult<ColumnValues<double>> column_values_open_f64(const common::OwnedBytes& bytes);
common::IoResult<ColumnValues<bool>> column_values_open_bool(const common::OwnedBytes& bytes);
common::IoResult<ColumnValues<DateTime>> column_values_open_datetime(const common::OwnedBytes& bytes);
// Start offsets of multivalued column indexes.
common::IoResult<ColumnValues<std::uint32_t>> column_values_open_row_offsets(
    const common::OwnedBytes& bytes);

}  // namespace obrinda::columnar
