#pragma once
// Merges the columnar files of several segments into the columnar file of one new segment, in
// one pass, column by column: columns of one name and type category form a group, each group
// becomes one column of one type (numerical columns of several types meet in the first of
// I64, U64, F64 that holds them all), and source columns whose rows were all dropped take no
// part.

#include <cstdint>
#include <span>
#include <string>

#include "obrinda/columnar/columnar/merge/internal/merge_mapping.hpp"
#include "obrinda/columnar/columnar/reader.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

// A column the result holds even when no input has it.
struct RequiredColumn {
  std::string name;
  ColumnTypeCode column_type = ColumnTypeCode::kU64;
};

// Writes the merged file of format version 2 to `output` and flushes it. Errors: two required
// columns of one name and category with different types ("Required column conflicts with another
// required column of the same type category.", invalid input, before anything is written); a
// column that does not fit a required numerical type (invalid input, empty message) or another
// required type ("Cannot coerce column of type `X` to `Y`"); a mapping that does not fit the
// inputs, ordinals outside their dictionary and index row counts other than their file's
// (invalid data); the readers' and the output's errors unchanged. On an error the output holds
// a partial file without footer.
common::IoResult<void> columnar_merge(std::span<const ColumnarFileReader> inputs,
                                      std::span<const RequiredColumn> required, MergeRowMapping mapping,
                                      common::Writer& output);

}  // namespace obrinda::columnar
