#pragma once
// Columns opened without knowing their type in advance: by the handle's type code, as stored
// u64 values, and numerical columns seen as another numerical type.

#include <cstdint>
#include <optional>
#include <variant>

#include "obrinda/columnar/column_index/column.hpp"
#include "obrinda/columnar/columnar/reader.hpp"
#include "obrinda/common/io_error.hpp"

namespace obrinda::columnar {

enum class NumericalKind : std::uint8_t {
  kI64 = 0,
  kU64 = 1,
  kF64 = 2,
};

struct BytesColumn {
  DictionaryColumn column;
};
struct StrColumn {
  DictionaryColumn column;
};
// A column of any type, one alternative per type.
using DynamicColumn = std::variant<Column<bool>, Column<std::int64_t>, Column<std::uint64_t>, Column<double>,
                                   Column<Ipv6Addr>, Column<DateTime>, BytesColumn, StrColumn>;

ColumnTypeCode dynamic_column_type(const DynamicColumn& column);

// Reads the handle's bytes and opens them by its type code with its format version. A full
// column whose value count is not the file's row count is invalid data (rows would be read
// past the values).
common::IoResult<DynamicColumn> column_open_by_type(const ColumnHandle& handle);

// Any column as u64 in its stored, order-keeping form: numbers, booleans and dates as the
// codecs store them, Str and Bytes as term ordinals, IpAddr as compact codes.
common::IoResult<Column<std::uint64_t>> column_open_as_u64(const ColumnHandle& handle);

// The same rows seen as `target` when every value fits it: I64 -> U64 needs a non-negative
// minimum, U64 -> I64 a maximum of at most 2^63 - 1; integers -> F64 always (nearest double).
// Nothing for other types or values that do not fit. Values are converted on every read.
std::optional<DynamicColumn> column_coerce_numerical(DynamicColumn column, NumericalKind target);

}  // namespace obrinda::columnar
