/*
 * Finds the column stored for a field path and opens it in the form the caller wants. A lookup
 * resolves the path to a column name through the schema, lists the handles stored under that name,
 * picks the first one of an accepted type and opens it. Results have two layers: the outer one
 * carries an error, and the inner optional is empty when there is no such path or type. The row
 * count comes from the chosen handle, and nothing is kept between calls.
 */
#include "obrinda/fastfield/fast_field_readers.hpp"

#include <algorithm>
#include <vector>

namespace obrinda::fastfield {
namespace {

using columnar::ColumnHandle;
using columnar::ColumnTypeCode;

// Read errors need this wrapping to become engine errors; errors from resolving the path already
// have that type and are passed on as they are.
core::IndexEngineError io_failure(common::IoError error) {
  return core::IndexEngineError::io(std::move(error));
}

// The handles stored under the path's column name, in type code order.
core::EngineResult<std::vector<ColumnHandle>> handles_for_path(const columnar::ColumnarFileReader& fast_fields,
                                                               const schema::Schema& schema,
                                                               std::string_view path) {
  auto name = schema::resolve_fast_field_column(schema, path);
  if (!name) return std::unexpected(std::move(name.error()));
  // A path without a field becomes an empty list, so the callers' search loops run zero times and
  // end in nullopt rather than in an error.
  if (!*name) return std::vector<ColumnHandle>{};
  auto handles = columnar::columnar_find_columns_by_name(fast_fields, **name);
  if (!handles) return std::unexpected(io_failure(std::move(handles.error())));
  return std::move(*handles);
}

// Compares type codes exactly, with no conversion between numeric types. Moving the match out is
// fine because the list is local and the function returns at once.
core::EngineResult<std::optional<ColumnHandle>> handle_of_type(const columnar::ColumnarFileReader& fast_fields,
                                                               const schema::Schema& schema,
                                                               std::string_view path, ColumnTypeCode type) {
  auto handles = handles_for_path(fast_fields, schema, path);
  if (!handles) return std::unexpected(std::move(handles.error()));
  for (ColumnHandle& handle : *handles) {
    if (handle.column_type == type) return std::move(handle);
  }
  return std::nullopt;
}

core::EngineResult<std::optional<FoundColumn<columnar::DictionaryColumn>>> dictionary_column(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path,
    ColumnTypeCode type) {
  auto handle = handle_of_type(fast_fields, schema, path, type);
  if (!handle) return std::unexpected(std::move(handle.error()));
  if (!*handle) return std::nullopt;
  auto opened = columnar::column_open_by_type(**handle);
  if (!opened) return std::unexpected(io_failure(std::move(opened.error())));
  columnar::DictionaryColumn* column = nullptr;
  // Str and Bytes columns are separate alternatives of the opened variant, but both wrap a
  // DictionaryColumn, so one pointer serves either. It points into `opened`, which must stay alive
  // until the move in the return.
  if (auto* str = std::get_if<columnar::StrColumn>(&*opened)) column = &str->column;
  if (auto* bytes = std::get_if<columnar::BytesColumn>(&*opened)) column = &bytes->column;
  if (column == nullptr) return std::nullopt;
  return FoundColumn<columnar::DictionaryColumn>{std::move(*column), type, (*handle)->num_rows};
}

}  // namespace

// The first accepted handle decides the result: if opening it fails, the error is returned and
// later handles are not tried. The handle's type goes back with the column, since the u64 values
// alone do not tell what they were before. With `types` {kDateTime} and only a kU64 handle, the
// loop skips it and returns nullopt.
core::EngineResult<std::optional<FoundColumn<columnar::Column<std::uint64_t>>>> u64_column_for_types(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path,
    std::span<const ColumnTypeCode> types) {
  auto handles = handles_for_path(fast_fields, schema, path);
  if (!handles) return std::unexpected(std::move(handles.error()));
  for (const ColumnHandle& handle : *handles) {
    if (!types.empty() && std::find(types.begin(), types.end(), handle.column_type) == types.end()) continue;
    auto column = columnar::column_open_as_u64(handle);
    if (!column) return std::unexpected(io_failure(std::move(column.error())));
    return FoundColumn<columnar::Column<std::uint64_t>>{std::move(*column), handle.column_type, handle.num_rows};
  }
  return std::nullopt;
}

core::EngineResult<std::optional<FoundColumn<columnar::DictionaryColumn>>> str_column_by_name(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path) {
  return dictionary_column(fast_fields, schema, path, ColumnTypeCode::kStr);
}

core::EngineResult<std::optional<FoundColumn<columnar::DictionaryColumn>>> bytes_column_by_name(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path) {
  return dictionary_column(fast_fields, schema, path, ColumnTypeCode::kBytes);
}

core::EngineResult<std::optional<FoundColumn<columnar::Column<columnar::Ipv6Addr>>>> open_ip_addr_column(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path) {
  auto handle = handle_of_type(fast_fields, schema, path, ColumnTypeCode::kIpAddr);
  if (!handle) return std::unexpected(std::move(handle.error()));
  if (!*handle) return std::nullopt;
  auto opened = columnar::column_open_by_type(**handle);
  if (!opened) return std::unexpected(io_failure(std::move(opened.error())));
  // The address column is its own alternative of the variant, not a dictionary column, which is
  // why this does not go through dictionary_column.
  auto* ip = std::get_if<columnar::Column<columnar::Ipv6Addr>>(&*opened);
  if (ip == nullptr) return std::nullopt;
  return FoundColumn<columnar::Column<columnar::Ipv6Addr>>{std::move(*ip), ColumnTypeCode::kIpAddr,
                                                          (*handle)->num_rows};
}

}  // namespace obrinda::fastfield
