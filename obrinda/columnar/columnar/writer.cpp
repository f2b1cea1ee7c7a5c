/*
 * Records column values row by row in memory and writes them out as one columnar file. Each record
 * call finds the column's fixed-size record in a map for its type and appends encoded operations
 * to a list in the shared arena_; Str and Bytes values first become term ids. serialize sorts the
 * columns, and write_column replays each operation list into rows, start offsets and values before
 * encoding them. Rows of a column must arrive in non-decreasing order, and num_rows must cover
 * them. The final numerical type and the term ordinals are settled only while writing.
 */
#include "obrinda/columnar/columnar/writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "obrinda/columnar/column_index/column.hpp"
#include "obrinda/columnar/column_values/stored_value.hpp"
#include "obrinda/columnar/column_values/internal/trailing_len.hpp"
#include "obrinda/columnar/compact_space/internal/u128_column_values.hpp"
#include "obrinda/sstable/sstable_writer.hpp"
#include "obrinda/stacker/expull.hpp"

namespace obrinda::columnar {
namespace {

using stacker::Addr;

constexpr std::uint8_t kFull = static_cast<std::uint8_t>(ColumnIndexKind::kFull);
constexpr std::uint8_t kOptional = static_cast<std::uint8_t>(ColumnIndexKind::kOptional);
constexpr std::uint8_t kMultivalued = static_cast<std::uint8_t>(ColumnIndexKind::kMultivalued);

// Recording state of one column, stored in its map's arena:
// u8 has a row, u32 last row, the 14-byte operation list, u8 cardinality (index kind so far).
struct ColumnRecorder {
  // 1 + 4 + 14 + 1 bytes. load and store use these offsets literally, and the type-specific bytes
  // of a record begin at kSize, so a change here moves them all.
  static constexpr std::size_t kSize = 20;

  std::optional<std::uint32_t> last_row;
  // Only the list's 14-byte state sits in the record; its contents live in the writer's arena_,
  // not in the map's arena.
  stacker::ExpUnrolledLinkedList ops;
  std::uint8_t cardinality = kFull;

  static ColumnRecorder load(const std::uint8_t* in) {
    ColumnRecorder r;
    if (in[0]) {
      std::uint32_t row;
      std::memcpy(&row, in + 1, 4);
      r.last_row = row;
    }
    r.ops = stacker::ExpUnrolledLinkedList::load(in + 5);
    r.cardinality = in[19];
    return r;
  }
  void store(std::uint8_t* out) const {
    out[0] = last_row ? 1 : 0;
    const std::uint32_t row = last_row.value_or(0);
    std::memcpy(out + 1, &row, 4);
    ops.store(out + 5);
    out[19] = cardinality;
  }
};

// Numerical columns: the recorder, then the compatibility: (I64-compatible, U64-compatible)
// while dynamic, (2, forced kind) once forced.
constexpr std::size_t kNumericalSize = ColumnRecorder::kSize + 2;
constexpr std::uint8_t kForced = 2;
// Str and Bytes columns: the recorder, the u32 dictionary id, the sort flag.
constexpr std::size_t kDictionaryColumnSize = ColumnRecorder::kSize + 5;

void init_recorder(std::uint8_t* value) { ColumnRecorder().store(value); }

std::string_view kind_name(NumericalKind kind) {
  switch (kind) {
    case NumericalKind::kI64: return "I64";
    case NumericalKind::kU64: return "U64";
    default: return "F64";
  }
}

std::string debug_form(NumericalValue v) {
  switch (v.kind) {
    case NumericalKind::kI64: return "I64(" + std::to_string(static_cast<std::int64_t>(v.bits)) + ")";
    case NumericalKind::kU64: return "U64(" + std::to_string(v.bits) + ")";
    default: return "F64(" + std::to_string(std::bit_cast<double>(v.bits)) + ")";
  }
}

bool accepts(const std::uint8_t* compat, NumericalKind kind) {
  // A forced column takes its own kind alone. A dynamic one takes an integer kind while its flag
  // stands, and F64 at any time: after -5 the flags are (1, 0), so I64 and F64 pass and U64 does
  // not.
  if (compat[0] == kForced) return compat[1] == static_cast<std::uint8_t>(kind);
  switch (kind) {
    case NumericalKind::kI64: return compat[0] == 1;
    case NumericalKind::kU64: return compat[1] == 1;
    default: return true;
  }
}

// The kind a numerical column is stored as.
ColumnTypeCode final_kind(const std::uint8_t* compat) {
  if (compat[0] == kForced) {
    switch (compat[1]) {
      case 0: return ColumnTypeCode::kI64;
      case 1: return ColumnTypeCode::kU64;
      default: return ColumnTypeCode::kF64;
    }
  }
  // I64 wins when both flags stand, which covers a column holding only small non-negative integers
  // or none at all. Flags (0, 1) give U64, and (0, 0) gives F64, as after recording both -1 and
  // 2^63.
  if (compat[0] == 1) return ColumnTypeCode::kI64;
  if (compat[1] == 1) return ColumnTypeCode::kU64;
  return ColumnTypeCode::kF64;
}

// A numerical value in the stored form of a column of type `type`.
std::uint64_t numerical_to_stored(NumericalValue v, ColumnTypeCode type) {
  switch (type) {
    case ColumnTypeCode::kI64:
    case ColumnTypeCode::kDateTime:
      // A double clears both flags of a dynamic column and a forced integer column refuses it, so
      // none gets here.
      if (v.kind == NumericalKind::kF64) common::fatal("internal error: entered unreachable code");
      // Flipping the top bit makes unsigned order agree with signed order: -1 becomes
      // 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000. An unsigned value in an I64 column
      // fits the signed range, so its bits can be used as they are.
      return v.bits ^ kTopBit;
    case ColumnTypeCode::kU64:
      if (v.kind == NumericalKind::kF64) common::fatal("internal error: entered unreachable code");
      return v.bits;
    default:
      switch (v.kind) {
        case NumericalKind::kI64: return to_stored(static_cast<double>(static_cast<std::int64_t>(v.bits)));
        case NumericalKind::kU64: return to_stored(static_cast<double>(v.bits));
        default: return to_stored(std::bit_cast<double>(v.bits));
      }
  }
}

bool less_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// One column queued for writing. The name and the record are borrowed from `map`, whose own arena
// resolves `record`; arena_ would be the wrong one.
struct ColumnarWriter::Column {
  std::span<const std::uint8_t> name;
  ColumnTypeCode type;
  const stacker::ArenaHashMap* map;
  Addr record;
};

ColumnarWriter::ColumnarWriter() = default;

void ColumnarWriter::record_value(stacker::ArenaHashMap& map, Addr record, std::uint32_t row,
                                  std::span<const std::uint8_t> value_op) {
  // Appends at most two operations: a new-row marker when the row advances, then the value.
  // `record` must be an address in this map's arena and value_op at most kMaxOperationLen bytes,
  // the room the buffer leaves for it.
  ColumnRecorder recorder = ColumnRecorder::load(map.arena.at(record));
  std::uint8_t ops[2 * kMaxOperationLen];
  std::size_t n = 0;
  // The next row that would leave no gap, in 64 bits so that row 0xFFFFFFFF does not wrap to 0.
  const std::uint64_t expected = recorder.last_row ? std::uint64_t{*recorder.last_row} + 1 : 0;
  if (row >= expected) {
    // Skipped rows make a full column optional.
    if (row > expected && recorder.cardinality == kFull) recorder.cardinality = kOptional;
    n = encode_new_row(row, ops);
    recorder.last_row = row;
  } else {
    // A row below `expected` counts as another value of the last row, whatever its number, which
    // is why rows must not go backwards. Rows 0, 1, 1 make the column multivalued, and no later
    // row changes that; rows 0, 2 make it optional.
    recorder.cardinality = kMultivalued;
  }
  std::memcpy(ops + n, value_op.data(), value_op.size());
  recorder.ops.extend(arena_, {ops, n + value_op.size()});
  recorder.store(map.arena.at(record));
}

stacker::Addr ColumnarWriter::dictionary_column(stacker::ArenaHashMap& map, Bytes name) {
  // The new dictionary's position becomes its id. str_ and bytes_ share dictionaries_, so an id is
  // unique across both. The callback must run for new names alone, since each run adds a
  // dictionary.
  return map.upsert(name, kDictionaryColumnSize, [this](std::uint8_t* value) {
    init_recorder(value);
    const auto id = static_cast<std::uint32_t>(dictionaries_.size());
    dictionaries_.emplace_back();
    std::memcpy(value + ColumnRecorder::kSize, &id, 4);
    value[ColumnRecorder::kSize + 4] = 0;
  });
}

std::uint32_t ColumnarWriter::term_id(Addr record, const stacker::ArenaHashMap& map, Bytes term) {
  const auto id = map.arena.read<std::uint32_t>(record + ColumnRecorder::kSize);
  stacker::SharedArenaHashMap& dictionary = dictionaries_[id];
  // The length before the insert is the id a new term gets, while a known term keeps its old one:
  // b, a, b yield 0, 1, 0. The ids are therefore dense and in order of first use, and write_column
  // turns them into sorted ordinals.
  const auto next = static_cast<std::uint32_t>(dictionary.len());
  const Addr value = dictionary.upsert(arena_, term, 4, [next](std::uint8_t* v) { std::memcpy(v, &next, 4); });
  return arena_.read<std::uint32_t>(value);
}

void ColumnarWriter::declare_column_type(Bytes name, ColumnTypeCode type, bool sort_values_within_row) {
  if (sort_values_within_row && type != ColumnTypeCode::kBytes && type != ColumnTypeCode::kStr) {
    common::fatal("sort_values_within_row is only allowed for Bytes and Str columns");
  }
  switch (type) {
    case ColumnTypeCode::kBytes:
    case ColumnTypeCode::kStr: {
      stacker::ArenaHashMap& map = type == ColumnTypeCode::kStr ? str_ : bytes_;
      const Addr record = dictionary_column(map, name);
      // Read only while writing, so it also covers values recorded earlier; a repeated declaration
      // overwrites it.
      map.arena.at(record)[ColumnRecorder::kSize + 4] = sort_values_within_row ? 1 : 0;
      return;
    }
    case ColumnTypeCode::kBool: bool_.upsert(name, ColumnRecorder::kSize, init_recorder); return;
    case ColumnTypeCode::kIpAddr: ip_.upsert(name, ColumnRecorder::kSize, init_recorder); return;
    case ColumnTypeCode::kDateTime: datetime_.upsert(name, ColumnRecorder::kSize, init_recorder); return;
    default: {
      const auto kind = static_cast<NumericalKind>(type);
      const Addr record = numerical_.upsert(name, kNumericalSize, [](std::uint8_t* value) {
        init_recorder(value);
        value[ColumnRecorder::kSize] = 1;
        value[ColumnRecorder::kSize + 1] = 1;
      });
      std::uint8_t* compat = numerical_.arena.at(record) + ColumnRecorder::kSize;
      // Values recorded so far may already rule the kind out: after -5, declaring U64 is fatal,
      // while F64 passes because integers are converted on writing.
      if (!accepts(compat, kind)) {
        common::fatal("assertion failed: self.compatible_numerical_types.is_type_accepted(numerical_type)");
      }
      compat[0] = kForced;
      compat[1] = static_cast<std::uint8_t>(kind);
    }
  }
}

void ColumnarWriter::record_numerical(std::uint32_t row, Bytes name, NumericalValue value) {
  record_numerical_at(row, numerical_column(name), value);
}

// The returned address lets a caller record many rows through record_numerical_at without looking
// the name up each time. A new column starts with both integer flags set.
Addr ColumnarWriter::numerical_column(Bytes name) {
  return numerical_.upsert(name, kNumericalSize, [](std::uint8_t* v) {
    init_recorder(v);
    v[ColumnRecorder::kSize] = 1;
    v[ColumnRecorder::kSize + 1] = 1;
  });
}

void ColumnarWriter::record_numerical_at(std::uint32_t row, Addr record, NumericalValue value) {
  std::uint8_t* compat = numerical_.arena.at(record) + ColumnRecorder::kSize;
  if (compat[0] == kForced) {
    if (compat[1] != static_cast<std::uint8_t>(value.kind)) {
      common::fatal("Input type forbidden. This column has been forced to type " +
                    std::string(kind_name(static_cast<NumericalKind>(compat[1]))) + ", received " + debug_form(value));
    }
  } else {
    // Flags only ever go from 1 to 0, so the outcome does not depend on the order of the values.
    // From (1, 1), 7 changes nothing, -7 leaves (1, 0) and 1.5 leaves (0, 0).
    switch (value.kind) {
      case NumericalKind::kI64:
        if (static_cast<std::int64_t>(value.bits) < 0) compat[1] = 0;
        break;
      case NumericalKind::kU64:
        if (value.bits >= static_cast<std::uint64_t>(INT64_MAX)) compat[0] = 0;
        break;
      default:
        compat[0] = 0;
        compat[1] = 0;
    }
  }
  std::uint8_t op[kMaxOperationLen];
  record_value(numerical_, record, row, {op, encode_numerical(value, op)});
}

void ColumnarWriter::record_datetime(std::uint32_t row, Bytes name, std::int64_t timestamp) {
  const Addr record = datetime_.upsert(name, ColumnRecorder::kSize, init_recorder);
  std::uint8_t op[kMaxOperationLen];
  // Timestamps travel as I64 operations, without compatibility bytes, and write_column decodes
  // them with the numerical types.
  const NumericalValue value{NumericalKind::kI64, static_cast<std::uint64_t>(timestamp)};
  record_value(datetime_, record, row, {op, encode_numerical(value, op)});
}

void ColumnarWriter::record_bool(std::uint32_t row, Bytes name, bool value) {
  const Addr record = bool_.upsert(name, ColumnRecorder::kSize, init_recorder);
  std::uint8_t op[kMaxOperationLen];
  record_value(bool_, record, row, {op, encode_bool(value, op)});
}

void ColumnarWriter::record_ip(std::uint32_t row, Bytes name, const Ipv6Addr& value) {
  const Addr record = ip_.upsert(name, ColumnRecorder::kSize, init_recorder);
  std::uint8_t op[kMaxOperationLen];
  record_value(ip_, record, row, {op, encode_ip(value, op)});
}

void ColumnarWriter::record_str_term(std::uint32_t row, Bytes name, Bytes term) {
  const Addr record = dictionary_column(str_, name);
  std::uint8_t op[kMaxOperationLen];
  // The operation holds the term's id alone, so a repeated term costs no second copy of its bytes.
  // The same name in str_ and bytes_ makes two separate columns.
  record_value(str_, record, row, {op, encode_term_id(term_id(record, str_, term), op)});
}

void ColumnarWriter::record_bytes(std::uint32_t row, Bytes name, Bytes value) {
  const Addr record = dictionary_column(bytes_, name);
  std::uint8_t op[kMaxOperationLen];
  record_value(bytes_, record, row, {op, encode_term_id(term_id(record, bytes_, value), op)});
}

std::uint64_t ColumnarWriter::mem_usage() const {
  std::uint64_t total = arena_.mem_usage();
  for (const stacker::ArenaHashMap* map : {&numerical_, &datetime_, &bool_, &ip_, &bytes_, &str_}) {
    total += map->mem_usage();
  }
  for (const stacker::SharedArenaHashMap& dictionary : dictionaries_) total += dictionary.mem_usage();
  return total;
}

namespace {

// Replays a column's operations into its index (rows, start offsets) and calls
// on_value(payload) for each value in order.
template <class OnValue>
void replay(std::span<const std::uint8_t> ops, std::uint8_t kind, std::vector<std::uint32_t>& rows,
            std::vector<std::uint64_t>& starts, OnValue&& on_value) {
  // A full column needs neither list. An optional one lists each row; a multivalued one lists the
  // rows holding values and where their values start. One value in row 0 and two in row 2 give
  // rows {0, 2} and starts {0, 1, 3}.
  rows.clear();
  starts.clear();
  ColumnOperationReader reader(ops);
  ColumnOperation op;
  std::uint32_t current_row = 0;
  bool row_has_value = false;
  std::uint64_t total = 0;
  while (reader.next(op)) {
    if (!op.is_value) {
      const std::uint32_t row = decode_row(op.payload);
      if (kind == kOptional) rows.push_back(row);
      current_row = row;
      row_has_value = false;
      continue;
    }
    if (kind == kMultivalued) {
      if (!row_has_value) {
        row_has_value = true;
        rows.push_back(current_row);
        starts.push_back(total);
      }
      ++total;
    }
    on_value(op.payload);
  }
  // The closing total gives the last row an end, so starts is one longer than rows, even when rows
  // is empty.
  if (kind == kMultivalued) starts.push_back(total);
}

// Calls fn(index) with the index description of what replay() built.
template <class Fn>
common::IoResult<void> with_index(std::uint8_t kind, const std::vector<std::uint32_t>& rows,
                                  const std::vector<std::uint64_t>& starts, std::uint32_t num_rows, Fn&& fn) {
  // The sources live on this frame, so fn must be done with the index before it returns.
  const SpanRowIdSource row_source(rows);
  const SpanValueSource start_source(starts);
  if (kind == kFull) return fn(WritableColumnIndex(WritableFull{}));
  if (kind == kOptional) return fn(WritableColumnIndex(WritableOptional{row_source, num_rows}));
  return fn(WritableColumnIndex(WritableMultivalued{row_source, start_source, num_rows}));
}

}  // namespace

common::IoResult<void> ColumnarWriter::write_column(const Column& column, std::uint32_t num_rows,
                                                    common::CountingWriter& out) {
  const ColumnRecorder recorder = ColumnRecorder::load(column.map->arena.at(column.record));
  std::uint8_t kind = recorder.cardinality;
  if (kind != kMultivalued) {
    const std::uint64_t rows_recorded = recorder.last_row ? std::uint64_t{*recorder.last_row} + 1 : 0;
    // Rows missing at the end show only now that num_rows is known: last_row 1 with num_rows 5
    // leaves rows 2 to 4 empty, so a full column turns optional.
    if (rows_recorded < num_rows) kind = kOptional;
  }
  ops_.clear();
  recorder.ops.read_all(arena_, ops_);
  values_.clear();

  switch (column.type) {
    case ColumnTypeCode::kIpAddr: {
      ip_values_.clear();
      replay(ops_, kind, rows_, starts_, [&](auto payload) { ip_values_.push_back(ip_to_u128(decode_ip(payload))); });
      return with_index(kind, rows_, starts_, num_rows, [&](const WritableColumnIndex& index) -> common::IoResult<void> {
        // 128-bit values need their own encoder, so this branch writes the body itself: index,
        // values, then the index length at the end.
        auto index_len = serialize_column_index(index, out);
        if (!index_len) return std::unexpected(index_len.error());
        if (auto written = u128_column_values_serialize(SpanU128Source(ip_values_), out); !written) return written;
        return write_trailing_len(*index_len, out);
      });
    }
    case ColumnTypeCode::kBool:
      replay(ops_, kind, rows_, starts_, [&](auto payload) { values_.push_back(decode_bool(payload) ? 1 : 0); });
      break;
    case ColumnTypeCode::kBytes:
    case ColumnTypeCode::kStr: {
      const std::uint64_t start = out.written_bytes();
      const std::uint8_t* record = column.map->arena.at(column.record);
      std::uint32_t id;
      std::memcpy(&id, record + ColumnRecorder::kSize, 4);
      if (id >= dictionaries_.size()) common::fatal("Column dictionary id beyond the dictionaries");
      const bool sort_within_row = record[ColumnRecorder::kSize + 4] != 0;
      // The term dictionary, in byte order; ordinals are the ranks in it.
      struct Term {
        std::span<const std::uint8_t> bytes;
        std::uint32_t id;
      };
      std::vector<Term> terms;
      dictionaries_[id].for_each(arena_, [&](std::span<const std::uint8_t> key, Addr value) {
        terms.push_back({key, arena_.read<std::uint32_t>(value)});
      });
      std::sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return less_bytes(a.bytes, b.bytes); });
      // Indexed by term id, holding the term's rank. Terms b (id 0) and a (id 1) sort to a, b and
      // give {1, 0}.
      std::vector<std::uint32_t> ordinal_of(terms.size());
      {
        auto dictionary = sstable::SstableWriter::sstable_writer_new_void(out);
        for (std::uint32_t k = 0; k < terms.size(); ++k) {
          ordinal_of[terms[k].id] = k;
          if (auto written = dictionary.sstable_insert_key_void_value(terms[k].bytes); !written) return written;
        }
        if (auto written = dictionary.sstable_writer_finish(); !written) return written;
      }
      const auto dictionary_len = static_cast<std::uint32_t>(out.written_bytes() - start);
      replay(ops_, kind, rows_, starts_, [&](auto payload) {
        const std::uint32_t term = decode_term_id(payload);
        if (term >= ordinal_of.size()) common::fatal("Term id beyond the column's dictionary");
        values_.push_back(ordinal_of[term]);
      });
      if (kind == kMultivalued && sort_within_row) {
        // Each pair of neighbouring starts bounds one row, so {0, 1, 3} sorts position 0 alone and
        // positions 1 to 2 together. Ordinals rank by bytes, so this is term order; the values per
        // row and thus the index stay valid.
        for (std::size_t i = 0; i + 1 < starts_.size(); ++i) {
          std::sort(values_.begin() + static_cast<std::ptrdiff_t>(starts_[i]),
                    values_.begin() + static_cast<std::ptrdiff_t>(starts_[i + 1]));
        }
      }
      auto written = with_index(kind, rows_, starts_, num_rows, [&](const WritableColumnIndex& index) {
        return column_serialize(index, SpanValueSource(values_), out);
      });
      if (!written) return written;
      return write_trailing_len(dictionary_len, out);
    }
    default:  // I64, U64, F64, DateTime
      replay(ops_, kind, rows_, starts_,
             [&](auto payload) { values_.push_back(numerical_to_stored(decode_numerical(payload), column.type)); });
  }
  return with_index(kind, rows_, starts_, num_rows, [&](const WritableColumnIndex& index) {
    return column_serialize(index, SpanValueSource(values_), out);
  });
}

common::IoResult<void> ColumnarWriter::serialize(std::uint32_t num_rows, common::Writer& output) {
  common::CountingWriter out(output);
  // The dictionary follows the bodies in the file but gains its entries while they are written, so
  // it is held in memory until the end.
  common::VecWriter dictionary_bytes;
  dictionary_bytes.bytes().reserve(100000);
  auto dictionary = sstable::SstableWriter::sstable_writer_new(dictionary_bytes);

  std::vector<Column> columns;
  numerical_.table.for_each(numerical_.arena, [&](std::span<const std::uint8_t> name, Addr record) {
    columns.push_back({name, final_kind(numerical_.arena.at(record) + ColumnRecorder::kSize), &numerical_, record});
  });
  const std::pair<const stacker::ArenaHashMap*, ColumnTypeCode> fixed[] = {
      {&bytes_, ColumnTypeCode::kBytes}, {&str_, ColumnTypeCode::kStr},           {&bool_, ColumnTypeCode::kBool},
      {&ip_, ColumnTypeCode::kIpAddr},   {&datetime_, ColumnTypeCode::kDateTime}};
  for (const auto& [map, type] : fixed) {
    map->table.for_each(map->arena, [&](std::span<const std::uint8_t> name, Addr record) {
      columns.push_back({name, type, map, record});
    });
  }
  // The dictionary must receive its keys in ascending order, and one name can occur under several
  // types. Without a 0x00 inside names, this order equals that of the finished keys: `a` 00
  // precedes `ab` 00.
  std::sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) {
    if (!std::ranges::equal(a.name, b.name)) return less_bytes(a.name, b.name);
    return a.type < b.type;
  });

  std::vector<std::uint8_t> key;
  for (const Column& column : columns) {
    // A 0x00 in a name would break the key order of the dictionary.
    if (std::ranges::find(column.name, 0) != column.name.end()) continue;
    // Offsets count from the first byte this call writes: bodies of 40 and 25 bytes get the ranges
    // 0 to 40 and 40 to 65.
    const std::uint64_t start = out.written_bytes();
    if (auto written = write_column(column, num_rows, out); !written) return written;
    column_key_into(column.name, column.type, key);
    if (auto entered = dictionary.sstable_insert_key_with_range_value(key, start, out.written_bytes()); !entered) {
      return entered;
    }
  }
  if (auto finished = dictionary.sstable_writer_finish(); !finished) return finished;
  return columnar_write_dictionary_and_footer(dictionary_bytes.bytes(), num_rows, out);
}

common::IoResult<void> columnar_write_dictionary_and_footer(std::span<const std::uint8_t> dictionary,
                                                            std::uint32_t num_rows, common::Writer& out) {
  if (auto written = out.write_all(dictionary); !written) return written;
  // Fixed offsets that columnar_open reads back: dictionary length at 0, rows at 8, version at 12,
  // magic at 16.
  std::uint8_t footer[kColumnarFooterLen];
  const std::uint64_t dictionary_len = dictionary.size();
  std::memcpy(footer, &dictionary_len, 8);
  std::memcpy(footer + 8, &num_rows, 4);
  std::memcpy(footer + 12, &kColumnarFormatVersion, 4);
  std::memcpy(footer + 16, kColumnarMagic, 4);
  if (auto written = out.write_all(footer); !written) return written;
  return out.flush();
}

}  // namespace obrinda::columnar
