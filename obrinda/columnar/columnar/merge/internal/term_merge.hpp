#pragma once
// Merge of one dictionary-encoded (Str or Bytes) column: the merged term dictionary, every
// input's old ordinals remapped to the new ones, terms used only by dropped rows left out.

#include <cstdint>
#include <span>

#include "obrinda/columnar/column_index/internal/column_index_merge.hpp"
#include "obrinda/columnar/column_index/column.hpp"
#include "obrinda/columnar/columnar/merge/internal/merge_mapping.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

// Writes the whole column body: [term dictionary, T bytes][ordinal column index, L bytes]
// [ordinal values][u32 L][u32 T]. `columns[i]` is input i's column or null; `indexes[i]` its
// ordinal column index (empty for an absent column); `input_rows[i]` its file's row count.
// Requires a mapping passed by check_row_mapping. An ordinal at or beyond its dictionary's term
// count and a surviving row beyond its input are invalid data; term stream and write errors
// are returned unchanged.
common::IoResult<void> merge_term_column(const MergedColumnIndex& index, std::span<const ColumnIndex> indexes,
                                         std::span<const DictionaryColumn* const> columns,
                                         std::span<const std::uint32_t> input_rows, const MergeRowMapping& mapping,
                                         common::Writer& out);

}  // namespace obrinda::columnar
