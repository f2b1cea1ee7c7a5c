/*
 * Builds small columnar files in memory from lists of rows, merges them and reopens the result to
 * check its columns, types, kinds, values and errors. Rows pass through a writer into bytes and
 * from there into a reader; the merge takes such readers with a row mapping, and its output is
 * opened the same way. Fixed cases pin type choice, column order, dictionaries and refusals.
 * Random cases compare the merged file with one that a single writer made from the same rows in
 * their final order. A last test merges damaged inputs and only asks that the calls return.
 */
#include "obrinda/columnar/columnar/merge/columnar_merge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/columnar/columnar/test_values.hpp"
#include "obrinda/columnar/columnar/writer.hpp"
#include "obrinda/common/file_slice.hpp"

namespace obrinda::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One recorded value of a row.
struct Cell {
  std::string name;
  // The alternative held here picks the writer call, so a literal needs its exact type:
  // std::int64_t{7} and std::uint64_t{7} are recorded as different numerical types.
  std::variant<std::int64_t, std::uint64_t, double, std::string, bool, Ipv6Addr> value;
  bool bytes = false;  // a string recorded as Bytes
};
using Row = std::vector<Cell>;

// Visits the variant and records the cell under its name. The branches are if constexpr because
// each call compiles only for its own alternative; i64(v) on a string, for example, would not.
void record(ColumnarWriter& writer, std::uint32_t row, const Cell& cell) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::int64_t>) writer.record_numerical(row, b(cell.name), i64(v));
        if constexpr (std::is_same_v<V, std::uint64_t>) writer.record_numerical(row, b(cell.name), u64(v));
        if constexpr (std::is_same_v<V, double>) writer.record_numerical(row, b(cell.name), f64(v));
        if constexpr (std::is_same_v<V, bool>) writer.record_bool(row, b(cell.name), v);
        if constexpr (std::is_same_v<V, Ipv6Addr>) writer.record_ip(row, b(cell.name), v);
        if constexpr (std::is_same_v<V, std::string>) {
          if (cell.bytes) {
            writer.record_bytes(row, b(cell.name), b(v));
          } else {
            writer.record_str_term(row, b(cell.name), b(v));
          }
        }
      },
      cell.value);
}

ColumnarFileReader write_file(const std::vector<Row>& rows) {
  ColumnarWriter writer;
  // Rows are recorded in rising order, and a row's cells in the order listed, so two cells of one
  // name in a row become two values of that row.
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    for (const Cell& cell : rows[r]) record(writer, r, cell);
  }
  common::VecWriter out;
  // The row count is passed explicitly because rows without cells record nothing: {{a: 1}, {}}
  // must still give a file of 2 rows.
  EXPECT_TRUE(writer.serialize(static_cast<std::uint32_t>(rows.size()), out).has_value());
  auto reader = columnar_open(common::file_slice_from_bytes(common::OwnedBytes(out.take())));
  EXPECT_TRUE(reader.has_value());
  return std::move(*reader);
}

// Merges into memory and reopens the bytes, so a success also shows that the result has a readable
// footer. A merge error is handed on unchanged, which lets the refusal tests check its kind.
common::IoResult<ColumnarFileReader> merge(const std::vector<ColumnarFileReader>& inputs, MergeRowMapping mapping,
                                           const std::vector<RequiredColumn>& required = {}) {
  common::VecWriter out;
  if (auto merged = columnar_merge(inputs, required, std::move(mapping), out); !merged) {
    return std::unexpected(merged.error());
  }
  return columnar_open(common::file_slice_from_bytes(common::OwnedBytes(out.take())));
}

StackedRowMapping stacked(const std::vector<ColumnarFileReader>& inputs) {
  StackedRowMapping mapping;
  std::uint32_t end = 0;
  // Each entry is the running total of rows, thus the exclusive end of that input in the merged
  // file: inputs of 2 and 3 rows give {2, 5}.
  for (const auto& input : inputs) mapping.row_ends.push_back(end += input.num_rows);
  return mapping;
}

// Callers pass the input's row count as max_value, and rows holds the old row numbers to keep. The
// set is serialized and opened again because the mapping takes the read-only form, which is read
// from bytes.
common::ReadOnlyBitSet alive_rows(const std::vector<std::uint32_t>& rows, std::uint32_t max_value) {
  common::BitSet set = common::BitSet::with_max_value(max_value);
  for (std::uint32_t row : rows) EXPECT_TRUE(set.insert(row).has_value());
  common::VecWriter out;
  EXPECT_TRUE(set.serialize(out).has_value());
  return *common::ReadOnlyBitSet::open(common::OwnedBytes(out.take()));
}

// A whole file as text: per column "name/Type", its kind and every row's values.
struct ColumnDump {
  ColumnIndexKind kind;
  // One entry for each row of the file; a row without values has an empty list, so missing values
  // and row shifts show up in a comparison.
  std::vector<std::vector<std::string>> rows;
  // Compares the kind along with the values: a merge that stores the right values under another
  // cardinality is not equal.
  friend bool operator==(const ColumnDump&, const ColumnDump&) = default;
};
using FileDump = std::map<std::string, ColumnDump>;

ColumnIndexKind kind_of(const ColumnIndex& index) {
  if (index.optional()) return ColumnIndexKind::kOptional;
  if (index.multivalued()) return ColumnIndexKind::kMultivalued;
  return ColumnIndexKind::kFull;
}

// Resolves an ordinal through the column's own dictionary. Comparing text instead of ordinals
// keeps the dump independent of how a file numbers its terms.
std::string text_of(const DictionaryColumn& column, std::uint64_t ordinal) {
  std::vector<std::uint8_t> term;
  EXPECT_TRUE(column.dictionary->ord_to_term(ordinal, term).value());
  return std::string(term.begin(), term.end());
}

// Reads every column through the public readers into text. The map sorts by key, so a dump says
// nothing about the order of columns in the file; column_keys is there for that.
FileDump dump(const ColumnarFileReader& reader) {
  FileDump out;
  auto columns = columnar_list_columns(reader);
  EXPECT_TRUE(columns.has_value());
  for (const NamedColumnHandle& named : *columns) {
    auto column = column_open_by_type(named.handle);
    EXPECT_TRUE(column.has_value()) << (column ? "" : column.error().message);
    ColumnDump& d = out[named.name + "/" + std::string(column_type_name(named.handle.column_type))];
    std::visit(
        [&](const auto& c) {
          const ColumnIndex* index;
          // Columns with a member named column are the dictionary-encoded ones: their row index
          // belongs to the term ordinals. The others carry index and values directly.
          if constexpr (requires { c.column; }) {
            index = &c.column.term_ordinals.index;
          } else {
            index = &c.index;
          }
          d.kind = kind_of(*index);
          for (std::uint32_t r = 0; r < reader.num_rows; ++r) {
            std::vector<std::string> values;
            // The range counts positions in the value list, not rows. For a multivalued column
            // with 2, 0 and 1 values the ranges are [0, 2), [2, 2) and [2, 3).
            const ValueRange range = index->value_range_for_row(r);
            for (std::uint32_t p = range.start; p < range.end; ++p) {
              if constexpr (requires { c.column; }) {
                values.push_back(text_of(c.column, c.column.term_ordinals.values->value_at(p)));
              } else {
                const auto v = c.values->value_at(p);
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Ipv6Addr>) {
                  values.push_back(std::to_string(static_cast<std::uint64_t>(ip_to_u128(v))));
                } else if constexpr (std::is_same_v<V, DateTime>) {
                  values.push_back(std::to_string(v.timestamp));
                } else {
                  // std::to_string prints doubles with six decimals, so -3 in an F64 column reads
                  // "-3.000000", and a bool, promoted to int, reads "0" or "1".
                  values.push_back(std::to_string(v));
                }
              }
            }
            d.rows.push_back(std::move(values));
          }
        },
        *column);
  }
  return out;
}

// Keeps the order in which the file lists its columns, which is what the ordering checks compare.
std::vector<std::string> column_keys(const ColumnarFileReader& reader) {
  std::vector<std::string> keys;
  auto columns = columnar_list_columns(reader);
  EXPECT_TRUE(columns.has_value());
  for (const auto& named : *columns) {
    keys.push_back(named.name + "/" + std::string(column_type_name(named.handle.column_type)));
  }
  return keys;
}

using Values = std::vector<std::vector<std::string>>;

TEST(ColumnarMerge, MergedTypes) {
  struct Case {
    std::int64_t i64_low, i64_high;
    std::uint64_t u64_high;
    std::string type;
  };
  // The expectations put the U64 value 2^63 - 1 outside I64. Beside -5, which U64 cannot hold, F64
  // is left; beside 0 and 10, U64 holds them all. With 100 as the largest value, I64 does.
  const Case cases[] = {
      {-5, 10, 100, "I64"},
      {-5, 10, 0x7FFFFFFFFFFFFFFFull, "F64"},
      {0, 10, 0x7FFFFFFFFFFFFFFFull, "U64"},
  };
  for (const Case& c : cases) {
    std::vector<ColumnarFileReader> inputs{
        write_file({{{"price", c.i64_low}}, {{"price", c.i64_high}}}),
        write_file({{{"price", std::uint64_t{0}}}, {{"price", c.u64_high}}})};
    auto merged = merge(inputs, stacked(inputs));
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(column_keys(*merged), std::vector<std::string>{"price/" + c.type}) << c.u64_high;
  }
  // I64 and F64 meet in F64.
  std::vector<ColumnarFileReader> inputs{write_file({{{"x", std::int64_t{-3}}}}), write_file({{{"x", 1.5}}})};
  auto merged = merge(inputs, stacked(inputs));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(dump(*merged)["x/F64"].rows, (Values{{"-3.000000"}, {"1.500000"}}));
  // I64 and Str of one name: two columns, the numerical one first.
  inputs = {write_file({{{"x", std::int64_t{7}}}}), write_file({{{"x", std::string("seven")}}})};
  merged = merge(inputs, stacked(inputs));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(column_keys(*merged), (std::vector<std::string>{"x/I64", "x/Str"}));
  FileDump d = dump(*merged);
  // Merged row 0 comes from the first input and row 1 from the second, so each column is empty in
  // the row that the other one fills.
  EXPECT_EQ(d["x/I64"].rows, (Values{{"7"}, {}}));
  EXPECT_EQ(d["x/Str"].rows, (Values{{}, {"seven"}}));
}

TEST(ColumnarMerge, ColumnsAndOrder) {
  // Names sort as bytes; under one name I64 before Str before DateTime.
  std::vector<ColumnarFileReader> inputs{write_file({{{"ab", std::int64_t{1}}, {"a.b", std::int64_t{2}}}}),
                                         write_file({{{"a", std::string("t")}, {"a", std::int64_t{3}}}})};
  auto merged = merge(inputs, stacked(inputs));
  ASSERT_TRUE(merged.has_value());
  // "a" is a prefix of the other names and comes first; '.' (0x2E) is below 'b' (0x62), so "a.b"
  // precedes "ab". The second input records Str before I64, yet the result lists I64 first.
  EXPECT_EQ(column_keys(*merged), (std::vector<std::string>{"a/I64", "a/Str", "a.b/I64", "ab/I64"}));
  // A column in one of two inputs, both with rows, becomes optional.
  EXPECT_EQ(dump(*merged)["ab/I64"].kind, ColumnIndexKind::kOptional);

  // A required column no input holds: optional without rows or values.
  inputs = {write_file({{{"a", std::int64_t{1}}}, {}})};
  // Naming the same column twice with one type is no conflict and gives one column. Two would show
  // below as four rows, since dump appends to the entry of an equal key.
  merged = merge(inputs, stacked(inputs), {{"missing", ColumnTypeCode::kU64}, {"missing", ColumnTypeCode::kU64}});
  ASSERT_TRUE(merged.has_value());
  FileDump d = dump(*merged);
  EXPECT_EQ(d["missing/U64"].kind, ColumnIndexKind::kOptional);
  EXPECT_EQ(d["missing/U64"].rows, (Values{{}, {}}));

  // No inputs, nothing required: an empty file.
  merged = merge({}, StackedRowMapping{});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->num_rows, 0u);
  EXPECT_TRUE(column_keys(*merged).empty());
}

TEST(ColumnarMerge, Refusals) {
  std::vector<ColumnarFileReader> inputs{write_file({{{"price", std::int64_t{-1}}}})};
  struct Case {
    std::vector<RequiredColumn> required;
    common::IoErrorKind kind;
    std::string message;
  };
  // I64 and U64 are both numerical, so requiring both for one name clashes whatever the inputs
  // hold. The second case is refused because of the data: -1 does not fit the required U64.
  const Case cases[] = {
      {{{"price", ColumnTypeCode::kI64}, {"price", ColumnTypeCode::kU64}},
       common::IoErrorKind::kInvalidInput,
       "Required column conflicts with another required column of the same type category."},
      {{{"price", ColumnTypeCode::kU64}}, common::IoErrorKind::kInvalidInput, ""},
  };
  for (const Case& c : cases) {
    common::VecWriter out;
    auto merged = columnar_merge(inputs, c.required, stacked(inputs), out);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().kind, c.kind);
    EXPECT_EQ(merged.error().message, c.message);
  }
  // I64 and Str under one name required are no conflict.
  EXPECT_TRUE(merge(inputs, stacked(inputs), {{"price", ColumnTypeCode::kI64}, {"price", ColumnTypeCode::kStr}}));
  // Rows outside their inputs are corrupt data, never a stop.
  for (const OldRowAddress bad : {OldRowAddress{0, 1}, OldRowAddress{1, 0}}) {
    // The only input has one row: {0, 1} names a row past its end and {1, 0} a second input that
    // does not exist.
    auto merged = merge(inputs, ShuffledRowMapping{{bad}, {std::nullopt}});
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().kind, common::IoErrorKind::kInvalidData);
  }
  // The mapping claims 2 rows for an input that has 1.
  EXPECT_FALSE(merge(inputs, StackedRowMapping{{2}}).has_value());
  // Names holding a NUL byte cannot be ordered as keys: refused, not written out of order.
  std::vector<RequiredColumn> nul_names{{std::string("a\0\x01", 3), ColumnTypeCode::kU64},
                                        {"a", ColumnTypeCode::kStr}};
  // No input has these columns, so the refusal comes from the required names alone. The explicit
  // length 3 above keeps the bytes after the NUL, where a plain C string would end at "a".
  auto refused = merge(inputs, stacked(inputs), nul_names);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, common::IoErrorKind::kInvalidData);
}

TEST(ColumnarMerge, Dictionaries) {
  std::vector<ColumnarFileReader> inputs{
      write_file({{{"fruit", std::string("pear")}}, {{"fruit", std::string("apple")}}}),
      write_file({{{"fruit", std::string("banana")}}, {{"fruit", std::string("pear")}}})};
  auto merged = merge(inputs, stacked(inputs));
  ASSERT_TRUE(merged.has_value());
  auto handles = columnar_find_columns_by_name(*merged, "fruit");
  auto column = std::get<StrColumn>(*column_open_by_type(handles->at(0))).column;
  EXPECT_EQ(column.dictionary->num_terms(), 3u);
  EXPECT_EQ(text_of(column, 0), "apple");
  EXPECT_EQ(text_of(column, 1), "banana");
  EXPECT_EQ(text_of(column, 2), "pear");
  // Input 0: apple 0 -> 0, pear 1 -> 2; input 1: banana 0 -> 1, pear 1 -> 2.
  std::vector<std::uint64_t> ordinals;
  // Each row has exactly one value here, so value position p is also merged row p: pear, apple,
  // banana, pear.
  for (std::uint32_t p = 0; p < 4; ++p) ordinals.push_back(column.term_ordinals.values->value_at(p));
  EXPECT_EQ(ordinals, (std::vector<std::uint64_t>{2, 0, 1, 2}));

  // Shuffled, input 0's apple row dropped: apple is gone, banana is 0 and pear 1.
  merged = merge(inputs, ShuffledRowMapping{{{1, 1}, {0, 0}, {1, 0}}, {alive_rows({0}, 2), std::nullopt}});
  ASSERT_TRUE(merged.has_value());
  handles = columnar_find_columns_by_name(*merged, "fruit");
  column = std::get<StrColumn>(*column_open_by_type(handles->at(0))).column;
  // A term that no kept row uses leaves the dictionary, and the later ordinals move down: pear
  // goes from 2 to 1.
  EXPECT_EQ(column.dictionary->num_terms(), 2u);
  EXPECT_EQ(text_of(column, 0), "banana");
  EXPECT_EQ(text_of(column, 1), "pear");
  EXPECT_EQ(dump(*merged)["fruit/Str"].rows, (Values{{"pear"}, {"pear"}, {"banana"}}));

  // Stacked multivalued 2, 0, 1 and a full 2-row input.
  inputs = {write_file({{{"t", std::string("a")}, {"t", std::string("b")}}, {}, {{"t", std::string("c")}}}),
            write_file({{{"t", std::string("d")}}, {{"t", std::string("a")}}})};
  merged = merge(inputs, stacked(inputs));
  ASSERT_TRUE(merged.has_value());
  handles = columnar_find_columns_by_name(*merged, "t");
  column = std::get<StrColumn>(*column_open_by_type(handles->at(0))).column;
  const MultivaluedIndex* index = column.term_ordinals.index.multivalued();
  // multivalued() gives null for the other kinds, so stop here before the index is used below.
  ASSERT_NE(index, nullptr);
  std::vector<std::uint32_t> rows, starts;
  for (std::uint32_t r = 0; r < 5; ++r) {
    if (index->has_value(r)) rows.push_back(r);
  }
  for (std::uint32_t i = 0; i < index->start_offsets().num_values(); ++i) starts.push_back(index->start_offsets().value_at(i));
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{0, 2, 3, 4}));
  // Start offsets exist only for rows with values, plus one closing end: row 0 owns [0, 2), row 2
  // [2, 3), row 3 [3, 4) and row 4 [4, 5). Row 1 is absent from both lists.
  EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 2, 3, 4, 5}));
}

TEST(ColumnarMerge, ShuffledDropsColumnsAndCardinality) {
  // "m" holds two values only in row 1; "gone" only in row 1.
  std::vector<ColumnarFileReader> inputs{write_file({{{"m", std::int64_t{1}}},
                                                     {{"m", std::int64_t{2}}, {"m", std::int64_t{3}}, {"gone", 1.5}},
                                                     {}})};
  // New row 0 is the empty old row 2 and new row 1 is old row 0. With row 1 dropped, "m" has at
  // most one value per row and "gone" has none, so the kind is taken from the kept rows, not from
  // the input's multivalued index.
  auto merged = merge(inputs, ShuffledRowMapping{{{0, 2}, {0, 0}}, {alive_rows({0, 2}, 3)}});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(column_keys(*merged), std::vector<std::string>{"m/I64"});
  EXPECT_EQ(dump(*merged)["m/I64"].kind, ColumnIndexKind::kOptional);
  // Only old row 0 is left and it has a value, so no row lacks one and the column becomes full.
  merged = merge(inputs, ShuffledRowMapping{{{0, 0}}, {alive_rows({0}, 3)}});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(dump(*merged)["m/I64"].kind, ColumnIndexKind::kFull);
  // Required, it stays even when dropped.
  merged = merge(inputs, ShuffledRowMapping{{{0, 0}}, {alive_rows({0}, 3)}}, {{"gone", ColumnTypeCode::kF64}});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(dump(*merged)["gone/F64"].rows, (Values{{}}));
}

// Random rows over every column type, some multivalued, some without values.
std::vector<Row> random_rows(std::mt19937& rng, std::size_t n) {
  const char* terms[] = {"apple", "banana", "cherry", "date", "elder"};
  std::vector<Row> rows(n);
  for (Row& row : rows) {
    // Zero, one or two values, so "n" and "s" can turn out full, optional or multivalued depending
    // on the rows drawn and kept.
    const int values = static_cast<int>(rng() % 3);
    for (int v = 0; v < values; ++v) {
      // The cast comes before the subtraction: on the generator's unsigned result, 5 - 1000 would
      // wrap instead of giving -995.
      row.push_back({"n", static_cast<std::int64_t>(rng() % 2000) - 1000});
      row.push_back({"s", std::string(terms[rng() % 5])});
    }
    if (rng() % 4 != 0) row.push_back({"u", std::uint64_t{rng() % 100000}});
    if (rng() % 2) row.push_back({"b", rng() % 2 == 0});
    if (rng() % 3 == 0) row.push_back({"y", std::string(terms[rng() % 5]), true});
    if (rng() % 2) {
      Ipv6Addr ip;
      ip.octets[15] = static_cast<std::uint8_t>(rng());
      ip.octets[3] = static_cast<std::uint8_t>(rng());
      row.push_back({"ip", ip});
    }
  }
  return rows;
}

TEST(ColumnarMerge, ReadsLikeOneWriterFedTheMergedRows) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    const std::vector<Row> a = random_rows(rng, 1 + rng() % 40);
    // The second input may have 0 rows, while the first has at least one.
    const std::vector<Row> b = random_rows(rng, rng() % 40);
    const std::vector<ColumnarFileReader> inputs{write_file(a), write_file(b)};

    std::vector<Row> both = a;
    both.insert(both.end(), b.begin(), b.end());
    auto merged = merge(inputs, stacked(inputs));
    ASSERT_TRUE(merged.has_value()) << merged.error().message;
    EXPECT_EQ(dump(*merged), dump(write_file(both))) << "stacked, round " << round;

    // Shuffled: drop some rows of input 0, keep all of input 1, and mix the order.
    std::vector<std::uint32_t> alive_a;
    ShuffledRowMapping mapping;
    for (std::uint32_t r = 0; r < a.size(); ++r) {
      if (rng() % 3 != 0) {
        // Every kept row goes into both the alive list and the mapping, so the two agree. The
        // later shuffle does not disturb this, as the alive set holds old row numbers and knows no
        // order.
        alive_a.push_back(r);
        mapping.new_to_old.push_back({0, r});
      }
    }
    for (std::uint32_t r = 0; r < b.size(); ++r) mapping.new_to_old.push_back({1, r});
    std::shuffle(mapping.new_to_old.begin(), mapping.new_to_old.end(), rng);
    mapping.alive = {alive_rows(alive_a, static_cast<std::uint32_t>(a.size())), std::nullopt};
    std::vector<Row> mapped;
    // Builds the expected rows by following the mapping. This has to happen before the mapping is
    // moved into merge.
    for (const OldRowAddress old : mapping.new_to_old) mapped.push_back(old.segment == 0 ? a[old.row] : b[old.row]);
    merged = merge(inputs, std::move(mapping));
    ASSERT_TRUE(merged.has_value()) << merged.error().message;
    EXPECT_EQ(dump(*merged), dump(write_file(mapped))) << "shuffled, round " << round;
  }
}

// Damaged inputs: every single-byte change ends in an error or a merged file, never a stop.
TEST(ColumnarMerge, DamagedInputsFailCleanly) {
  std::mt19937 rng(3);
  std::vector<Row> rows = random_rows(rng, 12);
  ColumnarWriter writer;
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    for (const Cell& cell : rows[r]) record(writer, r, cell);
  }
  common::VecWriter out;
  ASSERT_TRUE(writer.serialize(static_cast<std::uint32_t>(rows.size()), out).has_value());
  const Bytes good = out.take();
  const ColumnarFileReader intact = write_file(rows);
  // Two passes over the file, so each byte position is damaged twice, each time in a fresh copy of
  // the good bytes.
  for (std::size_t round = 0; round < 2 * good.size(); ++round) {
    const std::size_t at = round % good.size();
    Bytes bad = good;
    // The mask lies in 1 to 255 and is never 0, so the XOR always changes the byte.
    bad[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    auto damaged = columnar_open(common::file_slice_from_bytes(common::OwnedBytes(bad)));
    // A damaged row count only makes a large file; the merge of large files is tested elsewhere.
    if (!damaged || damaged->num_rows > 64) continue;
    // The intact file is segment 0 and the damaged one segment 1, so damaged columns also have to
    // be combined with sound ones of the same name.
    const std::vector<ColumnarFileReader> inputs{intact, *damaged};
    // Takes the output of both merges below and is not read back, since either an error or a file
    // is an accepted result.
    common::VecWriter merged;
    (void)columnar_merge(inputs, {}, stacked(inputs), merged);
    ShuffledRowMapping shuffled;
    for (std::uint32_t r = 0; r < damaged->num_rows; ++r) shuffled.new_to_old.push_back({1, r});
    shuffled.alive = {std::nullopt, alive_rows({0, 2}, damaged->num_rows)};
    (void)columnar_merge(inputs, {}, std::move(shuffled), merged);
  }
}

}  // namespace
}  // namespace obrinda::columnar
