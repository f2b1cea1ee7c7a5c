#pragma once
// ColumnarWriter: records the fast-field values of one segment, document by document, and
// writes them as one columnar file. While recording nothing is encoded for disk: each column
// (a name and a type) keeps an operation stream in an arena, and each Str or Bytes column a
// dictionary numbering its terms in order of first appearance. Names and terms are keyed by
// their first 65,535 bytes. One indexing thread at a time.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "obrinda/columnar/column_values/internal/ip_addr.hpp"
#include "obrinda/columnar/columnar/internal/column_operation.hpp"
#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/columnar/columnar/reader.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/stacker/memory_arena.hpp"
#include "obrinda/stacker/shared_arena_hashmap.hpp"

namespace obrinda::columnar {

class ColumnarWriter {
 public:
  using Bytes = std::span<const std::uint8_t>;

  ColumnarWriter();
  ColumnarWriter(const ColumnarWriter&) = delete;
  ColumnarWriter& operator=(const ColumnarWriter&) = delete;

  // Creates the column if needed. I64/U64/F64 force the column's kind (a column whose values
  // exclude it stops the process); Str/Bytes set the sort flag on every call (on any other
  // type the flag stops the process).
  void declare_column_type(Bytes name, ColumnTypeCode type, bool sort_values_within_row);

  // Rows must not decrease within a column; an earlier or repeated row adds the value to the
  // last row and makes the column multivalued. A value of another kind than a forced column's
  // stops the process.
  void record_numerical(std::uint32_t row, Bytes name, NumericalValue value);
  // The numerical column `name`, made as record_numerical makes it, for record_numerical_at: a
  // caller that records many rows of one column looks its name up once. Valid while the writer
  // lives.
  stacker::Addr numerical_column(Bytes name);
  // record_numerical into a column from numerical_column.
  void record_numerical_at(std::uint32_t row, stacker::Addr column, NumericalValue value);
  void record_datetime(std::uint32_t row, Bytes name, std::int64_t timestamp);
  void record_bool(std::uint32_t row, Bytes name, bool value);
  void record_ip(std::uint32_t row, Bytes name, const Ipv6Addr& value);
  void record_str_term(std::uint32_t row, Bytes name, Bytes term);
  void record_bytes(std::uint32_t row, Bytes name, Bytes value);

  // Arena pages at 1 MiB each plus 8 bytes per hash table slot.
  std::uint64_t mem_usage() const;

  // Writes the columnar file of `num_rows` rows. Returns the first output error; the output
  // then holds a partial file.
  common::IoResult<void> serialize(std::uint32_t num_rows, common::Writer& output);

  static Bytes bytes_of(std::string_view s) { return stacker::SharedArenaHashMap::as_bytes(s); }

 private:
  struct Column;
  // Appends a row's operations to the recorder at `record` of `map`.
  void record_value(stacker::ArenaHashMap& map, stacker::Addr record, std::uint32_t row,
                    std::span<const std::uint8_t> value_op);
  stacker::Addr dictionary_column(stacker::ArenaHashMap& map, Bytes name);
  std::uint32_t term_id(stacker::Addr record, const stacker::ArenaHashMap& map, Bytes term);
  common::IoResult<void> write_column(const Column& column, std::uint32_t num_rows, common::CountingWriter& out);

  stacker::ArenaHashMap numerical_;
  stacker::ArenaHashMap datetime_;
  stacker::ArenaHashMap bool_;
  stacker::ArenaHashMap ip_;
  stacker::ArenaHashMap bytes_;
  stacker::ArenaHashMap str_;
  stacker::MemoryArena arena_;  // operation lists and term dictionary records
  std::vector<stacker::SharedArenaHashMap> dictionaries_;

  // Reused from column to column.
  std::vector<std::uint8_t> ops_;
  std::vector<std::uint32_t> rows_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint64_t> values_;
  std::vector<u128> ip_values_;
};

// Ends a columnar file: the column dictionary's bytes, their length (u64), the row count, the
// format version, the magic; then flushes `out`.
common::IoResult<void> columnar_write_dictionary_and_footer(std::span<const std::uint8_t> dictionary,
                                                            std::uint32_t num_rows, common::Writer& out);

}  // namespace obrinda::columnar
