/*
 * Opens a stored column either as the variant alternative its type code calls for or as plain u64
 * values, and converts opened numerical columns between i64, u64 and f64. Both ways of opening
 * first read the handle's bytes, then decode them by its format version, and hand any error back
 * to the caller. Conversion reports no error: it answers nullopt when the column cannot become the
 * target type.
 */
#include "obrinda-columnar/columnar/dynamic_column.hpp"

#include <limits>

#include "obrinda-columnar/column_values/views.hpp"

namespace obrinda::columnar {

// The variant's index picks the entry, so the table must keep the order of DynamicColumn's
// alternatives; index 1, for example, gives kI64.
ColumnTypeCode dynamic_column_type(const DynamicColumn& column) {
  static constexpr ColumnTypeCode kTypes[] = {ColumnTypeCode::kBool,  ColumnTypeCode::kI64,    ColumnTypeCode::kU64,
                                              ColumnTypeCode::kF64,   ColumnTypeCode::kIpAddr, ColumnTypeCode::kDateTime,
                                              ColumnTypeCode::kBytes, ColumnTypeCode::kStr};
  return kTypes[column.index()];
}

namespace {

// Lifts a typed result into the variant, passing an error through unchanged.
template <class Column>
common::IoResult<DynamicColumn> wrap(common::IoResult<Column> opened) {
  if (!opened) return std::unexpected(opened.error());
  return DynamicColumn(std::move(*opened));
}

}  // namespace

common::IoResult<DynamicColumn> column_open_by_type(const ColumnHandle& handle) {
  auto bytes = common::read_file_slice_bytes(handle.bytes);
  if (!bytes) return std::unexpected(bytes.error());
  const std::uint32_t version = handle.format_version;
  switch (handle.column_type) {
    case ColumnTypeCode::kI64: return wrap(column_open_i64(*bytes, version));
    case ColumnTypeCode::kU64: return wrap(column_open_u64(*bytes, version));
    case ColumnTypeCode::kF64: return wrap(column_open_f64(*bytes, version));
    case ColumnTypeCode::kBool: return wrap(column_open_bool(*bytes, version));
    case ColumnTypeCode::kIpAddr: return wrap(column_open_ip_addr(*bytes, version));
    case ColumnTypeCode::kDateTime: return wrap(column_open_datetime(*bytes, version));
    case ColumnTypeCode::kBytes:
    // Both types are decoded by the same dictionary reader; only the wrapper tells bytes from text
    // afterwards.
    case ColumnTypeCode::kStr: {
      auto column = column_open_bytes_dictionary(*bytes, version);
      if (!column) return std::unexpected(column.error());
      if (handle.column_type == ColumnTypeCode::kBytes) return DynamicColumn(BytesColumn{std::move(*column)});
      return DynamicColumn(StrColumn{std::move(*column)});
    }
  }
  // Reached when the type code matches none of the cases above.
  return common::invalid_data("Invalid data");
}

common::IoResult<Column<std::uint64_t>> column_open_as_u64(const ColumnHandle& handle) {
  auto bytes = common::read_file_slice_bytes(handle.bytes);
  if (!bytes) return std::unexpected(bytes.error());
  switch (handle.column_type) {
    case ColumnTypeCode::kBytes:
    case ColumnTypeCode::kStr: {
      auto column = column_open_bytes_dictionary(*bytes, handle.format_version);
      if (!column) return std::unexpected(column.error());
      // Only the ordinals are handed out, so a caller needing the terms must open the column by
      // type instead.
      return std::move(column->term_ordinals);
    }
    case ColumnTypeCode::kIpAddr: return column_open_ip_codes(*bytes, handle.format_version);
    // The remaining types, such as f64 and bool, go through the u64 reader, so the caller gets u64
    // values rather than the column's own type.
    default: return column_open_u64(*bytes, handle.format_version);
  }
}

std::optional<DynamicColumn> column_coerce_numerical(DynamicColumn column, NumericalKind target) {
  constexpr std::uint64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
  if (auto* i64 = std::get_if<Column<std::int64_t>>(&column)) {
    switch (target) {
      case NumericalKind::kI64: return column;
      case NumericalKind::kU64:
        // The minimum decides for the whole column: a single -1 refuses it, while a minimum of 0
        // lets it through.
        if (i64->values->min_value() < 0) return std::nullopt;
        return DynamicColumn(Column<std::uint64_t>{std::move(i64->index), u64_view(std::move(i64->values))});
      // No range check is needed, as double spans all 64-bit integers, though beyond 2^53 not each
      // has an exact double.
      case NumericalKind::kF64:
        return DynamicColumn(Column<double>{std::move(i64->index), f64_view(std::move(i64->values))});
    }
  }
  if (auto* u64 = std::get_if<Column<std::uint64_t>>(&column)) {
    switch (target) {
      case NumericalKind::kU64: return column;
      case NumericalKind::kI64:
        // A maximum of 9223372036854775807 still fits; one more refuses the column.
        if (u64->values->max_value() > kMaxI64) return std::nullopt;
        return DynamicColumn(Column<std::int64_t>{std::move(u64->index), i64_view(std::move(u64->values))});
      case NumericalKind::kF64:
        return DynamicColumn(Column<double>{std::move(u64->index), f64_view(std::move(u64->values))});
    }
  }
  // Doubles are not turned into integers, and non-numerical columns always end in nullopt.
  if (std::holds_alternative<Column<double>>(column) && target == NumericalKind::kF64) return column;
  return std::nullopt;
}

}  // namespace obrinda::columnar
