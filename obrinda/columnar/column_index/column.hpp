#pragma once
// Typed columns: a column index and the column's values, opened from one column's bytes.
//   typed column:      [column index, L bytes][values][u32 L]
//   dictionary column: [term dictionary (sorted-string table, no values), D bytes]
//                      [typed column of u64 term ordinals][u32 D]
// Opening splits the bytes without copying; every part is a view on the same storage.

#include <cstdint>
#include <memory>

#include "obrinda/columnar/column_index/internal/column_index.hpp"
#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"
#include "obrinda/columnar/column_values/internal/ip_addr.hpp"
#include "obrinda/columnar/column_values/stored_value.hpp"
#include "obrinda/columnar/column_values/internal/value_source.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/sstable/dictionary.hpp"

namespace obrinda::columnar {

template <class T>
struct Column {
  ColumnIndex index;
  ColumnValues<T> values;
};

// Terms of a Str or Bytes column; a term's ordinal is its rank in the dictionary.
struct DictionaryColumn {
  std::shared_ptr<const sstable::SstableDictionary> dictionary;
  Column<std::uint64_t> term_ordinals;
};

// Openers of one column's bytes written by columnar format `version`. Bytes shorter than the
// trailing u32, a length beyond the bytes before it, or a value count other than the one the
// column index implies are invalid data; the index, value and dictionary openers' own errors
// are passed up unchanged.
common::IoResult<Column<std::int64_t>> column_open_i64(const common::OwnedBytes& bytes, std::uint32_t version);
// Also opens I64, F64, Bool and DateTime columns as their stored u64 values.
common::IoResult<Column<std::uint64_t>> column_open_u64(const common::OwnedBytes& bytes, std::uint32_t version);
common::IoResult<Column<double>> column_open_f64(const common::OwnedBytes& bytes, std::uint32_t version);
common::IoResult<Column<bool>> column_open_bool(const common::OwnedBytes& bytes, std::uint32_t version);
common::IoResult<Column<DateTime>> column_open_datetime(const common::OwnedBytes& bytes, std::uint32_t version);
common::IoResult<Column<Ipv6Addr>> column_open_ip_addr(const common::OwnedBytes& bytes, std::uint32_t version);
// An IpAddr column as its compact codes (u64, in address order).
common::IoResult<Column<std::uint64_t>> column_open_ip_codes(const common::OwnedBytes& bytes, std::uint32_t version);
common::IoResult<DictionaryColumn> column_open_bytes_dictionary(const common::OwnedBytes& bytes,
                                                                std::uint32_t version);

// Writes a whole u64-based typed column: the column index, the values with the codec choice
// among bitpacked and blockwise linear, then the index length as u32.
common::IoResult<void> column_serialize(const WritableColumnIndex& index, const U64ValueSource& values,
                                        common::Writer& out);

}  // namespace obrinda::columnar
