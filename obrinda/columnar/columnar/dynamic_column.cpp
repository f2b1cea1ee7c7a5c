/*
 * Opens stored columns in two forms, typed by the handle's code or as plain u64, and converts
 * opened numerical columns from one number type to another. Both openers first read the handle's
 * byte slice, then pick a codec by type code, and pass the result through a check of value count
 * against row count before a caller sees it. Dictionary columns take one shared path that checks
 * their term ordinals. Read and decode errors are returned unchanged, while a conversion that
 * cannot hold the values gives an empty optional instead of an error.
 */
#include "obrinda/columnar/columnar/dynamic_column.hpp"

#include <limits>
#include <string>

#include "obrinda/columnar/column_values/internal/views.hpp"

namespace obrinda::columnar {

ColumnTypeCode dynamic_column_type(const DynamicColumn& column) {
  // Indexed by the variant's position, so the entries must follow the order of DynamicColumn's
  // alternatives, not that of the enum. Index 0 is Column<bool> and gives kBool; index 3 is
  // Column<double> and gives kF64. A new or moved alternative needs the same change here.
  static constexpr ColumnTypeCode kTypes[] = {ColumnTypeCode::kBool,  ColumnTypeCode::kI64,    ColumnTypeCode::kU64,
                                              ColumnTypeCode::kF64,   ColumnTypeCode::kIpAddr, ColumnTypeCode::kDateTime,
                                              ColumnTypeCode::kBytes, ColumnTypeCode::kStr};
  return kTypes[column.index()];
}

namespace {

// A full index takes row ids as value positions.
template <class T>
common::IoResult<Column<T>> checked(common::IoResult<Column<T>> opened, std::uint32_t num_rows) {
  // With 90 values in a full column of 100 rows, row 95 would be looked up as value 95, past the
  // end. Other index kinds pass unchecked here, and a failed open goes through untouched.
  if (opened && opened->index.is_full() && opened->values->num_values() != num_rows) {
    return common::invalid_data("Corrupted column: " + std::to_string(opened->values->num_values()) +
                                " values in a full column of " + std::to_string(num_rows) + " rows");
  }
  return opened;
}

template <class T>
common::IoResult<DynamicColumn> wrap(common::IoResult<Column<T>> opened, std::uint32_t num_rows) {
  auto column = checked(std::move(opened), num_rows);
  if (!column) return std::unexpected(column.error());
  return DynamicColumn(std::move(*column));
}

common::IoResult<DictionaryColumn> open_dictionary(const common::OwnedBytes& bytes, const ColumnHandle& handle) {
  auto column = column_open_bytes_dictionary(bytes, handle.format_version);
  if (!column) return column;
  // The check takes a plain Column, so it is given a copy of the ordinals; the dictionary column
  // itself stays whole for the return below.
  auto ordinals = checked(common::IoResult<Column<std::uint64_t>>(column->term_ordinals), handle.num_rows);
  if (!ordinals) return std::unexpected(ordinals.error());
  return column;
}

}  // namespace

common::IoResult<DynamicColumn> column_open_by_type(const ColumnHandle& handle) {
  auto bytes = common::read_file_slice_bytes(handle.bytes);
  if (!bytes) return std::unexpected(bytes.error());
  const std::uint32_t version = handle.format_version;
  switch (handle.column_type) {
    case ColumnTypeCode::kI64: return wrap(column_open_i64(*bytes, version), handle.num_rows);
    case ColumnTypeCode::kU64: return wrap(column_open_u64(*bytes, version), handle.num_rows);
    case ColumnTypeCode::kF64: return wrap(column_open_f64(*bytes, version), handle.num_rows);
    case ColumnTypeCode::kBool: return wrap(column_open_bool(*bytes, version), handle.num_rows);
    case ColumnTypeCode::kIpAddr: return wrap(column_open_ip_addr(*bytes, version), handle.num_rows);
    case ColumnTypeCode::kDateTime: return wrap(column_open_datetime(*bytes, version), handle.num_rows);
    case ColumnTypeCode::kBytes:
    case ColumnTypeCode::kStr: {
      auto column = open_dictionary(*bytes, handle);
      if (!column) return std::unexpected(column.error());
      // Both types share one stored layout, so only this wrapper tells later code whether the
      // terms are text or raw bytes.
      if (handle.column_type == ColumnTypeCode::kBytes) return DynamicColumn(BytesColumn{std::move(*column)});
      return DynamicColumn(StrColumn{std::move(*column)});
    }
  }
  // Reached when the handle's type code is none of the eight cases above.
  return common::invalid_data("Invalid data");
}

common::IoResult<Column<std::uint64_t>> column_open_as_u64(const ColumnHandle& handle) {
  auto bytes = common::read_file_slice_bytes(handle.bytes);
  if (!bytes) return std::unexpected(bytes.error());
  switch (handle.column_type) {
    case ColumnTypeCode::kBytes:
    case ColumnTypeCode::kStr: {
      auto column = open_dictionary(*bytes, handle);
      if (!column) return std::unexpected(column.error());
      // Only the ordinals leave this function; turning them back into terms needs the dictionary
      // from column_open_by_type.
      return std::move(column->term_ordinals);
    }
    case ColumnTypeCode::kIpAddr: return checked(column_open_ip_codes(*bytes, handle.format_version), handle.num_rows);
    // The remaining types are opened with the u64 codec whatever their own type, so no value is
    // converted back to a signed number, double, boolean or date.
    default: return checked(column_open_u64(*bytes, handle.format_version), handle.num_rows);
  }
}

// The column is taken by value and its index and values are moved into the result. A caller that
// moves its column in no longer has it when the answer is empty.
std::optional<DynamicColumn> column_coerce_numerical(DynamicColumn column, NumericalKind target) {
  constexpr std::uint64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
  if (auto* i64 = std::get_if<Column<std::int64_t>>(&column)) {
    switch (target) {
      case NumericalKind::kI64: return column;
      case NumericalKind::kU64:
        // The minimum alone decides: if it is 0 or more, every other value is too. A minimum of -1
        // refuses the whole column.
        if (i64->values->min_value() < 0) return std::nullopt;
        return DynamicColumn(Column<std::uint64_t>{std::move(i64->index), u64_view(std::move(i64->values))});
      case NumericalKind::kF64:
        return DynamicColumn(Column<double>{std::move(i64->index), f64_view(std::move(i64->values))});
    }
  }
  if (auto* u64 = std::get_if<Column<std::uint64_t>>(&column)) {
    switch (target) {
      case NumericalKind::kU64: return column;
      case NumericalKind::kI64:
        // A maximum of 2^63 - 1 still fits and is converted; 2^63 is refused.
        if (u64->values->max_value() > kMaxI64) return std::nullopt;
        return DynamicColumn(Column<std::int64_t>{std::move(u64->index), i64_view(std::move(u64->values))});
      case NumericalKind::kF64:
        return DynamicColumn(Column<double>{std::move(u64->index), f64_view(std::move(u64->values))});
    }
  }
  // Doubles are accepted only as they are: asking for I64 or U64 gives nothing, even if all values
  // are whole numbers.
  if (std::holds_alternative<Column<double>>(column) && target == NumericalKind::kF64) return column;
  return std::nullopt;
}

}  // namespace obrinda::columnar
