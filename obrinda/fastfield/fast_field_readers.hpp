#pragma once
// Columns of a segment's fast fields looked up by field path: the path is resolved against the
// schema to its column name, then the columns stored under that name are searched by type.
// A path that names no field, or no column of the wanted type, gives nothing; a field that is
// not fast gives InvalidArgument "Field \"name\" is not configured as fast field"; read
// failures are IoError.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "obrinda/columnar/column_index/column.hpp"
#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/columnar/columnar/reader.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/schema/schema.hpp"

namespace obrinda::fastfield {

template <class C>
struct FoundColumn {
  C column;
  columnar::ColumnTypeCode type = columnar::ColumnTypeCode::kU64;
  std::uint32_t num_rows = 0;  // of the columnar file: the segment's documents
};

// The first column under the path, in type code order, whose type is in `types` (any type
// when empty), opened as its u64 image (Str and Bytes: term ordinals).
core::EngineResult<std::optional<FoundColumn<columnar::Column<std::uint64_t>>>> u64_column_for_types(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path,
    std::span<const columnar::ColumnTypeCode> types);

// The Str (Bytes) column under the path with its dictionary.
core::EngineResult<std::optional<FoundColumn<columnar::DictionaryColumn>>> str_column_by_name(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path);
core::EngineResult<std::optional<FoundColumn<columnar::DictionaryColumn>>> bytes_column_by_name(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path);

// The IP address column under the path.
core::EngineResult<std::optional<FoundColumn<columnar::Column<columnar::Ipv6Addr>>>> open_ip_addr_column(
    const columnar::ColumnarFileReader& fast_fields, const schema::Schema& schema, std::string_view path);

}  // namespace obrinda::fastfield
