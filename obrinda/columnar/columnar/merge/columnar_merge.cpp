/*
 * Merges the columns of several columnar inputs into one output, a column at a time. Columns are
 * first grouped by name and type category; each group is then opened, given one common type,
 * converted to it and written, and its byte range is entered in a dictionary under its key. The
 * dictionary is gathered in memory and follows the last column together with the footer. Vectors
 * with one entry per input share the order of the inputs throughout, and an empty entry stands for
 * an input that adds no values. An error ends the merge at once, possibly after some columns have
 * been written.
 */
#include "obrinda/columnar/columnar/merge/columnar_merge.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "obrinda/columnar/column_index/internal/column_index_merge.hpp"
#include "obrinda/columnar/column_values/internal/trailing_len.hpp"
#include "obrinda/columnar/column_values/internal/views.hpp"
#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/columnar/columnar/merge/internal/merged_values.hpp"
#include "obrinda/columnar/columnar/merge/internal/term_merge.hpp"
#include "obrinda/columnar/columnar/writer.hpp"
#include "obrinda/columnar/compact_space/internal/u128_column_values.hpp"
#include "obrinda/sstable/sstable_writer.hpp"

namespace obrinda::columnar {
namespace {

// I64, U64 and F64 share category 0; every other type is its own category, numbered by its
// code, so (name, category) orders groups as their column keys.
std::uint8_t type_category(ColumnTypeCode type) {
  // Relies on the three numerical codes being the lowest ones.
  return type <= ColumnTypeCode::kF64 ? 0 : static_cast<std::uint8_t>(type);
}

// One slot per input, empty where that input lacks the column. The type is set only if the caller
// required the column.
struct ColumnGroup {
  std::vector<std::optional<ColumnHandle>> slots;
  std::optional<ColumnTypeCode> required_type;
};
using GroupKey = std::pair<std::string, std::uint8_t>;
using ColumnGroups = std::map<GroupKey, ColumnGroup>;

common::IoResult<ColumnGroups> collect_column_groups(std::span<const ColumnarFileReader> inputs,
                                                     std::span<const RequiredColumn> required) {
  ColumnGroups groups;
  auto group_of = [&](const std::string& name, ColumnTypeCode type) -> ColumnGroup& {
    ColumnGroup& group = groups[GroupKey(name, type_category(type))];
    // The map creates a missing group on lookup; sizing it here gives every input a slot, even
    // those that never fill it.
    if (group.slots.empty()) group.slots.resize(inputs.size());
    return group;
  };
  // Required columns go first, so their groups exist even if no input has such a column.
  for (const RequiredColumn& column : required) {
    ColumnGroup& group = group_of(column.name, column.column_type);
    if (!group.required_type) {
      // Repeating a requirement with the same type is harmless. Asking for one name as I64 and as
      // F64 fails, as both fall in category 0, while I64 and Str make two separate groups.
      group.required_type = column.column_type;
    } else if (*group.required_type != column.column_type) {
      return common::io_fail(common::IoErrorKind::kInvalidInput,
                             "Required column conflicts with another required column of the same type category.");
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto columns = columnar_list_columns(inputs[i]);
    if (!columns) return std::unexpected(columns.error());
    for (NamedColumnHandle& column : *columns) {
      group_of(column.name, column.handle.column_type).slots[i] = std::move(column.handle);
    }
  }
  return groups;
}

// Str and Bytes wrap a dictionary column, recognised by its `column` member, and their index is
// that of the term ordinals. The reference points into the given column and lives no longer than
// it.
const ColumnIndex& index_of(const DynamicColumn& column) {
  return std::visit(
      [](const auto& c) -> const ColumnIndex& {
        if constexpr (requires { c.column; }) {
          return c.column.term_ordinals.index;
        } else {
          return c.index;
        }
      },
      column);
}

// Counts stored values, not rows: a row may have none or several.
std::uint32_t num_values_of(const DynamicColumn& column) {
  return std::visit(
      [](const auto& c) -> std::uint32_t {
        if constexpr (requires { c.column; }) {
          return c.column.term_ordinals.values->num_values();
        } else {
          return c.values->num_values();
        }
      },
      column);
}

// The rows an index covers must be its file's: merged rows are placed by the file's count.
common::IoResult<void> check_index_rows(const ColumnIndex& index, std::uint32_t rows) {
  // Stays empty when the index states no row count to compare, as for full and empty indexes, and
  // the check then passes.
  std::optional<std::uint64_t> covered;
  if (const OptionalIndex* optional = index.optional()) covered = optional->num_rows();
  if (const MultivaluedIndex* multivalued = index.multivalued()) {
    if (multivalued->optional_index()) {
      covered = multivalued->optional_index()->num_rows();
    } else if (multivalued->start_offsets().num_values() - 1u > rows) {
      // Start offsets have one entry more than there are rows, so 101 offsets cover 100 rows.
      // Without an optional index, only offsets beyond the file's rows are reported.
      covered = multivalued->start_offsets().num_values() - 1u;
    }
  }
  if (covered && *covered != rows) {
    return common::invalid_data("Column index covers " + std::to_string(*covered) + " rows of a file of " +
                                std::to_string(rows));
  }
  return {};
}

// Whether some surviving row of `alive` has a value in the column.
bool has_surviving_value(const ColumnIndex& index, const common::ReadOnlyBitSet& alive) {
  // In a full column every row has a value, so one surviving row is enough.
  if (index.is_full()) return alive.len() > 0;
  if (index.is_empty()) return false;
  if (const OptionalIndex* optional = index.optional()) {
    // Walks the rows that have values, not all rows: select(k) gives the row of the k-th value.
    // The first survivor ends the search.
    OptionalIndex::SelectCursor select = optional->select_cursor();
    for (std::uint32_t k = 0; k < optional->num_non_nulls(); ++k) {
      if (alive.contains(select.select(k))) return true;
    }
    return false;
  }
  // What is left is multivalued, where each surviving row is asked whether it has a value.
  for (const std::uint32_t row : alive) {
    if (index.has_value(row)) return true;
  }
  return false;
}

struct OpenedGroup {
  std::vector<std::optional<DynamicColumn>> columns;
  std::optional<ColumnTypeCode> required_type;
};

// Leaves a column empty if the input lacks it, if it has no values, or if none of its rows with
// values survive. Such columns must not sway the choice of type: an F64 column whose rows are all
// deleted would otherwise turn a group of I64 columns into F64.
common::IoResult<OpenedGroup> open_column_group(const ColumnGroup& group, std::span<const std::uint32_t> input_rows,
                                                const MergeRowMapping& mapping) {
  OpenedGroup opened{{}, group.required_type};
  opened.columns.resize(group.slots.size());
  const auto* shuffled = std::get_if<ShuffledRowMapping>(&mapping);
  for (std::size_t i = 0; i < group.slots.size(); ++i) {
    if (!group.slots[i]) continue;
    auto column = column_open_by_type(*group.slots[i]);
    if (!column) return std::unexpected(column.error());
    // Comes before the skips below, so a wrong row count is reported even for a column that would
    // be left out.
    if (auto fits = check_index_rows(index_of(*column), input_rows[i]); !fits) return std::unexpected(fits.error());
    if (num_values_of(*column) == 0) continue;
    // Only a shuffled mapping is asked for deleted rows, and an input without a bitset is taken as
    // it is.
    if (shuffled && shuffled->alive[i] && !has_surviving_value(index_of(*column), *shuffled->alive[i])) continue;
    opened.columns[i] = std::move(*column);
  }
  return opened;
}

// Picks the type of the merged column: the required one, else the one all columns share, else the
// first of I64, U64 and F64 that suits every column. The caller has already skipped groups with
// neither a column nor a required type.
ColumnTypeCode merged_column_type(const OpenedGroup& group) {
  if (group.required_type) return *group.required_type;
  std::set<ColumnTypeCode> types;
  for (const auto& column : group.columns) {
    if (column) types.insert(dynamic_column_type(*column));
  }
  if (types.size() == 1) return *types.begin();
  // Several types can meet only in the numerical category, as any other category holds a single
  // type code.
  constexpr std::uint64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
  bool i64_ok = true;
  bool u64_ok = true;
  for (const auto& column : group.columns) {
    if (!column) continue;
    if (const auto* i64 = std::get_if<Column<std::int64_t>>(&*column)) {
      // One negative value rules out U64.
      if (i64->values->min_value() < 0 || i64->values->max_value() < 0) u64_ok = false;
    } else if (const auto* u64 = std::get_if<Column<std::uint64_t>>(&*column)) {
      // Slightly stricter than column_coerce_numerical, which still accepts 2^63 - 1 as I64. A
      // type chosen here therefore passes the coercion that follows.
      if (u64->values->min_value() >= kMaxI64 || u64->values->max_value() >= kMaxI64) i64_ok = false;
    } else {
      i64_ok = false;
      u64_ok = false;
    }
  }
  // An I64 column with -5 beside a U64 column with 2^63 fits neither integer type and becomes F64,
  // where integers beyond 2^53 may be rounded.
  return i64_ok ? ColumnTypeCode::kI64 : u64_ok ? ColumnTypeCode::kU64 : ColumnTypeCode::kF64;
}

// Must run before the body is written, which expects every column to have the merged type. After a
// failure the group is no longer usable, as a column may have been moved out of it.
common::IoResult<void> coerce_group_columns(OpenedGroup& group, ColumnTypeCode type) {
  for (auto& column : group.columns) {
    if (!column) continue;
    if (type <= ColumnTypeCode::kF64) {
      // The cast relies on the numerical type codes having the same numbers as NumericalKind. With
      // a type from merged_column_type's own choice this succeeds; a required type may fail, such
      // as U64 for a column with negative values.
      auto coerced = column_coerce_numerical(std::move(*column), static_cast<NumericalKind>(type));
      if (!coerced) return common::io_fail(common::IoErrorKind::kInvalidInput, "");
      column = std::move(*coerced);
    } else if (const ColumnTypeCode own = dynamic_column_type(*column); own != type) {
      return common::io_fail(common::IoErrorKind::kInvalidInput,
                             "Cannot coerce column of type `" + std::string(column_type_name(own)) + "` to `" +
                                 std::string(column_type_name(type)) + "`");
    }
  }
  return {};
}

// Gives the u64 form of the values as they are after coercion, so an I64 column turned into F64 is
// written as doubles. IP addresses, Str and Bytes give null here and are handled on their own
// paths in write_column_body.
ColumnValues<std::uint64_t> column_as_u64_view(const DynamicColumn& column) {
  return std::visit(
      [](const auto& c) -> ColumnValues<std::uint64_t> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Column<bool>> || std::is_same_v<C, Column<std::int64_t>> ||
                      std::is_same_v<C, Column<std::uint64_t>> || std::is_same_v<C, Column<double>> ||
                      std::is_same_v<C, Column<DateTime>>) {
          return stored_u64_view(c.values);
        } else {
          return nullptr;
        }
      },
      column);
}

struct Identity {
  std::uint64_t operator()(std::size_t, std::uint64_t v) const { return v; }
};
struct IpToU128 {
  u128 operator()(std::size_t, const Ipv6Addr& ip) const { return ip_to_u128(ip); }
};

// Writes one merged column, its index before its values. The merged index is built once from all
// inputs; the type then decides how the values are merged: terms through their dictionaries, IP
// addresses as 128-bit numbers, the rest as u64.
common::IoResult<void> write_column_body(const OpenedGroup& group, ColumnTypeCode type,
                                         std::span<const std::uint32_t> input_rows, const MergeRowMapping& mapping,
                                         common::Writer& out) {
  const std::size_t n = group.columns.size();
  std::vector<ColumnIndex> indexes;
  indexes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A missing column still needs an index with its input's row count, so that its rows keep
    // their place in the merged column as rows without values.
    indexes.push_back(group.columns[i] ? index_of(*group.columns[i]) : ColumnIndex(EmptyIndex{input_rows[i]}));
  }
  auto index = MergedColumnIndex::build(indexes, mapping, merged_column_index_kind(indexes, mapping));
  if (!index) return std::unexpected(index.error());

  if (type == ColumnTypeCode::kStr || type == ColumnTypeCode::kBytes) {
    // Pointers into the group's columns, null for an input without the column; the group keeps
    // ownership.
    std::vector<const DictionaryColumn*> columns(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      if (!group.columns[i]) continue;
      if (const auto* str = std::get_if<StrColumn>(&*group.columns[i])) columns[i] = &str->column;
      if (const auto* bytes = std::get_if<BytesColumn>(&*group.columns[i])) columns[i] = &bytes->column;
    }
    return merge_term_column(*index, indexes, columns, input_rows, mapping, out);
  }
  if (type == ColumnTypeCode::kIpAddr) {
    std::vector<ColumnValues<Ipv6Addr>> values(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (group.columns[i]) values[i] = std::get<Column<Ipv6Addr>>(*group.columns[i]).values;
    }
    common::CountingWriter counted(out);
    auto index_len = serialize_column_index(index->writable(), counted);
    if (!index_len) return std::unexpected(index_len.error());
    const MergedValues<U128ValueSource, Ipv6Addr, u128, IpToU128> merged(indexes, values, mapping, IpToU128{});
    if (auto written = u128_column_values_serialize(merged, counted); !written) return written;
    // The index length goes last, after index and values, so a reader can find where the values
    // begin by starting from the end.
    return write_trailing_len(*index_len, counted);
  }
  std::vector<ColumnValues<std::uint64_t>> values(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (group.columns[i]) values[i] = column_as_u64_view(*group.columns[i]);
  }
  const MergedValues<U64ValueSource, std::uint64_t, std::uint64_t, Identity> merged(indexes, values, mapping,
                                                                                    Identity{});
  // Numbers, booleans and dates share this path, since all are u64 once seen through
  // column_as_u64_view.
  return column_serialize(index->writable(), merged, out);
}

}  // namespace

common::IoResult<void> columnar_merge(std::span<const ColumnarFileReader> inputs,
                                      std::span<const RequiredColumn> required, MergeRowMapping mapping,
                                      common::Writer& output) {
  common::CountingWriter out(output);
  // Held in memory because a column's range is known only once its body is written, and the
  // dictionary comes after all bodies.
  common::VecWriter dictionary_bytes;
  dictionary_bytes.bytes().reserve(100000);
  auto dictionary = sstable::SstableWriter::sstable_writer_new(dictionary_bytes);

  std::vector<std::uint32_t> input_rows;
  input_rows.reserve(inputs.size());
  for (const ColumnarFileReader& input : inputs) input_rows.push_back(input.num_rows);
  // Done before any column is written, as later steps index the mapping by input without checking
  // it again.
  if (auto checked = check_row_mapping(mapping, input_rows); !checked) return checked;

  auto groups = collect_column_groups(inputs, required);
  if (!groups) return std::unexpected(groups.error());
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> previous_key;
  for (const auto& [group_key, group] : *groups) {
    auto opened = open_column_group(group, input_rows, mapping);
    if (!opened) return std::unexpected(opened.error());
    // A group without columns is dropped unless it was required; a required one is still written,
    // as a column without values.
    const bool empty = !opened->required_type &&
                       std::ranges::none_of(opened->columns, [](const auto& c) { return c.has_value(); });
    if (empty) continue;
    const ColumnTypeCode type = merged_column_type(*opened);
    if (auto coerced = coerce_group_columns(*opened, type); !coerced) return coerced;
    // Taken right before the body, so the range covers exactly this column: if the first body
    // takes 120 bytes, its range is 0 to 120 and the next starts at 120.
    const std::uint64_t start = out.written_bytes();
    if (auto written = write_column_body(*opened, type, input_rows, mapping, out); !written) return written;
    const std::string& name = group_key.first;
    // Keeps the last key for the order check and reuses both buffers. For the first column written
    // the previous key is empty, which turns the check off.
    previous_key.swap(key);
    // The key carries the merged type, not the category, so a mixed group that became F64 is found
    // under F64.
    column_key_into({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}, type, key);
    // Names with a NUL byte (damaged files) would break the rising key order the table needs.
    if (!previous_key.empty() && !std::ranges::lexicographical_compare(previous_key, key)) {
      // The comparison is strict, so a repeated key ends here as well.
      return common::invalid_data("Column keys out of order at \"" + name + "\"");
    }
    if (auto entered = dictionary.sstable_insert_key_with_range_value(key, start, out.written_bytes()); !entered) {
      return entered;
    }
  }
  // The table must be finished before its bytes are handed to the footer step below.
  if (auto finished = dictionary.sstable_writer_finish(); !finished) return finished;
  return columnar_write_dictionary_and_footer(dictionary_bytes.bytes(), merged_num_rows(mapping), out);
}

}  // namespace obrinda::columnar
