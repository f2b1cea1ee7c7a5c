/*
 * Exercises columnar files from the encoding of single operations to reading typed columns back.
 * Most tests record values in a ColumnarWriter, serialize it with a row count, open the bytes with
 * open_file and look columns up by name and type. Tests of damaged files change single bytes at
 * fixed distances from the end, where the footer lies, or build a file by hand with
 * file_with_keys. Broken caller contracts are checked as process deaths, bad file contents as
 * returned errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "obrinda/columnar/columnar/internal/column_operation.hpp"
#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/columnar/columnar/reader.hpp"
#include "obrinda/columnar/columnar/test_values.hpp"
#include "obrinda/columnar/columnar/writer.hpp"
#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/sstable/sstable_writer.hpp"

namespace obrinda::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The row count is given only here, so a test can serialize one writer several times with
// different counts.
Bytes serialize(ColumnarWriter& writer, std::uint32_t num_rows) {
  common::VecWriter out;
  EXPECT_TRUE(writer.serialize(num_rows, out).has_value());
  return out.take();
}

// Works on a copy of the bytes, so a caller may pass a temporary and keep using the reader
// afterwards.
ColumnarFileReader open_file(const Bytes& bytes) {
  auto reader = columnar_open(common::file_slice_from_bytes(common::OwnedBytes::copy_of(bytes)));
  EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().message);
  return std::move(*reader);
}

// The one column of `name` and `type` in the file, opened.
DynamicColumn open_column(const ColumnarFileReader& reader, std::string_view name, ColumnTypeCode type) {
  auto handles = columnar_find_columns_by_name(reader, name);
  EXPECT_TRUE(handles.has_value());
  for (const ColumnHandle& handle : *handles) {
    // One name can own several columns, one for each type, so the type has to be matched too.
    if (handle.column_type != type) continue;
    auto column = column_open_by_type(handle);
    EXPECT_TRUE(column.has_value()) << (column ? "" : column.error().message);
    return std::move(*column);
  }
  ADD_FAILURE() << "no column " << name;
  // Reached only after the failure is recorded; the empty bool column just gives the function
  // something to return.
  return Column<bool>{ColumnIndex(EmptyIndex{}), nullptr};
}

// Walks the values, not the rows: a row without a value leaves no trace here, and a row with two
// values gives two entries.
template <class T>
std::vector<T> all_values(const Column<T>& column) {
  std::vector<T> out;
  for (std::uint32_t i = 0; i < column.values->num_values(); ++i) out.push_back(column.values->value_at(i));
  return out;
}

// Element i of the result is the term with ordinal i, so it can be read side by side with a
// column's term ordinals.
std::vector<std::string> terms_of(const DictionaryColumn& column) {
  std::vector<std::string> out;
  std::vector<std::uint8_t> term;
  for (std::uint64_t ord = 0; ord < column.dictionary->num_terms(); ++ord) {
    term.clear();
    EXPECT_TRUE(column.dictionary->ord_to_term(ord, term).value());
    out.emplace_back(term.begin(), term.end());
  }
  return out;
}

TEST(ColumnOperation, Encodings) {
  std::uint8_t op[kMaxOperationLen];
  auto encoded = [&op](std::size_t n) { return Bytes(op, op + n); };
  EXPECT_EQ(encoded(encode_new_row(0, op)), (Bytes{0x00}));
  // 300 is 0x012C, written low byte first and without its leading zero bytes. The low bits of the
  // first byte count the payload bytes, here 2.
  EXPECT_EQ(encoded(encode_new_row(300, op)), (Bytes{0x02, 0x2C, 0x01}));
  // 0x40 in the first byte marks a value. Zero needs no payload bytes, so the whole operation is
  // one byte long.
  EXPECT_EQ(encoded(encode_term_id(0, op)), (Bytes{0x40}));
  EXPECT_EQ(encoded(encode_numerical(i64(0), op)), (Bytes{0x41, 0x00}));
  // The payload starts with a kind byte, 0 for I64 and 1 for U64. The number -1 then takes the
  // single byte 0x01 rather than eight bytes of 0xFF.
  EXPECT_EQ(encoded(encode_numerical(i64(-1), op)), (Bytes{0x42, 0x00, 0x01}));
  EXPECT_EQ(encoded(encode_numerical(u64(300), op)), (Bytes{0x43, 0x01, 0x2C, 0x01}));
  // Floats are not shortened, even at 0.0: one first byte, one kind byte and eight value bytes
  // make 10. The first byte is 0x40 plus 9 payload bytes.
  EXPECT_EQ(encode_numerical(f64(0.0), op), 10u);
  EXPECT_EQ(op[0], 0x49);
  EXPECT_EQ(encode_numerical(f64(-1e300), op), 10u);
  EXPECT_EQ(encoded(encode_bool(true, op)), (Bytes{0x41, 0x01}));
  // An address takes all 16 bytes whatever its value, so the first byte is 0x40 + 16 = 0x50.
  EXPECT_EQ(encode_ip(Ipv6Addr{}, op), 17u);
  EXPECT_EQ(op[0], 0x50);

  for (const NumericalValue v : {i64(std::numeric_limits<std::int64_t>::min()), i64(-300), u64(~0ull), f64(-0.5)}) {
    const std::size_t n = encode_numerical(v, op);
    ColumnOperationReader reader({op, n});
    ColumnOperation decoded;
    ASSERT_TRUE(reader.next(decoded));
    EXPECT_TRUE(decoded.is_value);
    // Comparing raw bits covers all three kinds with one check and allows no rounding in the
    // floats.
    EXPECT_EQ(decode_numerical(decoded.payload).bits, v.bits);
    // The reader must have used up the whole operation; leftover bytes would show up as another
    // one.
    EXPECT_FALSE(reader.next(decoded));
  }
}

// With three rows, one value in each row gives a full index, a row left out gives an optional one,
// and a second value in any row gives a multivalued one.
TEST(ColumnarWriter, CardinalityFromTheRowsRecorded) {
  ColumnarWriter writer;
  writer.record_numerical(0, b("full"), i64(1));
  writer.record_numerical(1, b("full"), i64(1));
  writer.record_numerical(2, b("full"), i64(1));
  writer.record_numerical(0, b("gap"), i64(1));
  writer.record_numerical(2, b("gap"), i64(1));
  writer.record_numerical(0, b("twice"), i64(1));
  writer.record_numerical(1, b("twice"), i64(2));
  writer.record_numerical(1, b("twice"), i64(3));
  writer.record_numerical(2, b("back"), i64(1));
  writer.record_numerical(1, b("back"), i64(2));
  const ColumnarFileReader reader = open_file(serialize(writer, 3));
  auto index_of = [&](std::string_view name) {
    return std::get<Column<std::int64_t>>(open_column(reader, name, ColumnTypeCode::kI64)).index;
  };
  EXPECT_TRUE(index_of("full").is_full());
  EXPECT_TRUE(index_of("gap").optional());
  EXPECT_TRUE(index_of("twice").multivalued());
  // A value for an earlier row joins the last row.
  const ColumnIndex back = index_of("back");
  ASSERT_TRUE(back.multivalued());
  // Both values, at positions 0 and 1, belong to row 2, although the second was recorded for row
  // 1.
  EXPECT_EQ(back.value_range_for_row(2), (ValueRange{0, 2}));
}

// The kind depends on all values of a column together: U64 and negative I64 values settle on I64,
// and one float turns the column into F64.
TEST(ColumnarWriter, NumericalKindChosenAtSerialization) {
  ColumnarWriter writer;
  writer.record_numerical(0, b("mixed"), u64(3));
  writer.record_numerical(1, b("mixed"), i64(-2));
  writer.record_numerical(0, b("five"), u64(5));
  writer.record_numerical(1, b("five"), i64(-1));
  writer.record_numerical(0, b("big"), u64(std::numeric_limits<std::int64_t>::max()));
  writer.record_numerical(0, b("float"), i64(1));
  writer.record_numerical(1, b("float"), f64(-0.5));
  const ColumnarFileReader reader = open_file(serialize(writer, 2));

  auto mixed = columnar_find_columns_by_name(reader, "mixed").value();
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].column_type, ColumnTypeCode::kI64);
  const Column<std::uint64_t> stored = column_open_as_u64(mixed[0]).value();
  // Opening as u64 shows the stored form: the signed values 3 and -2 have their top bit flipped,
  // giving 2^63 + 3 and 2^63 - 2.
  EXPECT_EQ(all_values(stored), (std::vector<std::uint64_t>{(1ull << 63) + 3, (1ull << 63) - 2}));

  EXPECT_EQ(columnar_find_columns_by_name(reader, "five").value()[0].column_type, ColumnTypeCode::kI64);
  // The value 2^63 - 1 recorded as U64 gives a U64 column, even though the number itself fits an
  // I64.
  EXPECT_EQ(columnar_find_columns_by_name(reader, "big").value()[0].column_type, ColumnTypeCode::kU64);
  const auto floats = std::get<Column<double>>(open_column(reader, "float", ColumnTypeCode::kF64));
  EXPECT_EQ(all_values(floats), (std::vector<double>{1.0, -0.5}));
  const Column<std::uint64_t> float_bits = column_open_as_u64(columnar_find_columns_by_name(reader, "float").value()[0]).value();
  // The integer 1 was converted to 1.0 first. A positive float is stored with its top bit set, a
  // negative one with all bits inverted.
  EXPECT_EQ(float_bits.values->value_at(0), std::bit_cast<std::uint64_t>(1.0) | (1ull << 63));
  EXPECT_EQ(float_bits.values->value_at(1), ~std::bit_cast<std::uint64_t>(-0.5));
}

// Rows recorded through a column looked up once make the file recording by name makes, with
// the kind widened, skipped rows, repeated rows and a declared column alike.
TEST(ColumnarWriter, RecordingThroughAColumnIsRecordingByName) {
  ColumnarWriter by_name;
  ColumnarWriter by_column;
  by_name.declare_column_type(b("declared"), ColumnTypeCode::kU64, false);
  by_column.declare_column_type(b("declared"), ColumnTypeCode::kU64, false);
  const stacker::Addr declared = by_column.numerical_column(b("declared"));
  const stacker::Addr mixed = by_column.numerical_column(b("mixed"));
  // The kinds force a widening midway, first to signed and then to float. The rows repeat 1 and
  // skip 2, 3, 5 and, with 8 rows serialized, 7.
  const NumericalValue values[] = {u64(3), i64(-2), u64(7), f64(0.25), u64(9)};
  const std::uint32_t rows[] = {0, 1, 1, 4, 6};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    by_name.record_numerical(rows[i], b("mixed"), values[i]);
    by_column.record_numerical_at(rows[i], mixed, values[i]);
    // Only steps 0, 2 and 4 record here, so the declared column gets 0, 10 and 60 in rows 0, 1 and
    // 6.
    if (i % 2 == 0) {
      by_name.record_numerical(rows[i], b("declared"), u64(rows[i] * 10));
      by_column.record_numerical_at(rows[i], declared, u64(rows[i] * 10));
    }
  }
  // A second lookup after recording returns the same address, so a caller can look a column up
  // once and keep the result.
  EXPECT_EQ(by_column.numerical_column(b("mixed")), mixed);
  // The two files must agree byte for byte, which also covers the indexes and the choice of
  // codecs.
  EXPECT_EQ(serialize(by_column, 8), serialize(by_name, 8));
}

TEST(ColumnarWriter, ColumnsComeOutInKeyOrder) {
  ColumnarWriter writer;
  writer.record_str_term(0, b("b"), b("x"));
  writer.record_numerical(0, b("a"), i64(5));
  writer.record_bool(0, b("a"), true);
  // The explicit length keeps the zero byte inside the name. Such a column is missing from the
  // list below; in the file's keys a zero byte separates the name from the type code.
  writer.record_bool(0, b(std::string_view("n\0ul", 4)), true);
  writer.record_bool(0, b("ab"), false);
  const ColumnarFileReader reader = open_file(serialize(writer, 1));
  const auto columns = columnar_list_columns(reader).value();
  std::vector<std::pair<std::string, ColumnTypeCode>> listed;
  for (const auto& c : columns) listed.emplace_back(c.name, c.handle.column_type);
  // Columns are ordered by name and then by type code, not by the order of recording. The shorter
  // name comes first because the zero byte after it sorts below any letter.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, ColumnTypeCode>>{{"a", ColumnTypeCode::kI64},
                                                                         {"a", ColumnTypeCode::kBool},
                                                                         {"ab", ColumnTypeCode::kBool},
                                                                         {"b", ColumnTypeCode::kStr}}));
}

TEST(ColumnarWriter, OptionalOrFullByTheSegmentsRows) {
  ColumnarWriter writer;
  for (std::uint32_t row = 0; row < 10; ++row) writer.record_numerical(row, b("v"), u64(row));
  writer.declare_column_type(b("declared"), ColumnTypeCode::kU64, false);
  // Rows 10 and 11 have no value, so the column becomes optional.
  const ColumnarFileReader twelve = open_file(serialize(writer, 12));
  // Small U64 values leave the column I64-compatible.
  EXPECT_TRUE(std::get<Column<std::int64_t>>(open_column(twelve, "v", ColumnTypeCode::kI64)).index.optional());
  // The same recorded values fill every row once the count is 10.
  const ColumnarFileReader ten = open_file(serialize(writer, 10));
  EXPECT_TRUE(std::get<Column<std::int64_t>>(open_column(ten, "v", ColumnTypeCode::kI64)).index.is_full());

  ColumnarWriter empty;
  empty.declare_column_type(b("declared"), ColumnTypeCode::kU64, false);
  // A declared column is written even when it has no values; with one row to cover, its index is
  // optional and empty.
  const auto one_row = std::get<Column<std::uint64_t>>(open_column(open_file(serialize(empty, 1)), "declared",
                                                                   ColumnTypeCode::kU64));
  ASSERT_TRUE(one_row.index.optional());
  EXPECT_EQ(one_row.index.optional()->num_non_nulls(), 0u);
  EXPECT_EQ(one_row.values->num_values(), 0u);
  // With no rows, zero values already make one value for each row, so the index is full.
  const auto no_rows = std::get<Column<std::uint64_t>>(open_column(open_file(serialize(empty, 0)), "declared",
                                                                   ColumnTypeCode::kU64));
  EXPECT_TRUE(no_rows.index.is_full());
}

TEST(ColumnarWriter, TermsGetOrdinalsInByteOrder) {
  ColumnarWriter writer;
  // The terms arrive as beta, alpha, beta, but ordinals follow byte order: alpha is 0 and beta is
  // 1, which gives 1, 0, 1.
  writer.record_str_term(0, b("s"), b("beta"));
  writer.record_str_term(1, b("s"), b("alpha"));
  writer.record_str_term(2, b("s"), b("beta"));
  // Sorted within rows: declared with the flag.
  writer.declare_column_type(b("sorted"), ColumnTypeCode::kStr, true);
  writer.record_str_term(0, b("sorted"), b("zeta"));
  writer.record_str_term(0, b("sorted"), b("alpha"));
  // The flag set, then cleared again.
  writer.declare_column_type(b("cleared"), ColumnTypeCode::kStr, true);
  // The later declaration wins, so this column keeps its terms in the order of recording.
  writer.declare_column_type(b("cleared"), ColumnTypeCode::kStr, false);
  writer.record_str_term(0, b("cleared"), b("zeta"));
  writer.record_str_term(0, b("cleared"), b("alpha"));
  writer.record_bytes(0, b("raw"), b("\x01\x02"));
  const ColumnarFileReader reader = open_file(serialize(writer, 3));

  const auto s = std::get<StrColumn>(open_column(reader, "s", ColumnTypeCode::kStr)).column;
  EXPECT_EQ(terms_of(s), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(all_values(s.term_ordinals), (std::vector<std::uint64_t>{1, 0, 1}));
  const auto sorted = std::get<StrColumn>(open_column(reader, "sorted", ColumnTypeCode::kStr)).column;
  // Row 0 received zeta and then alpha; sorting within the row puts ordinal 0 first.
  EXPECT_EQ(all_values(sorted.term_ordinals), (std::vector<std::uint64_t>{0, 1}));
  const auto cleared = std::get<StrColumn>(open_column(reader, "cleared", ColumnTypeCode::kStr)).column;
  // The same two terms without the flag stay as recorded, with zeta's ordinal 1 first.
  EXPECT_EQ(all_values(cleared.term_ordinals), (std::vector<std::uint64_t>{1, 0}));
  const auto raw = std::get<BytesColumn>(open_column(reader, "raw", ColumnTypeCode::kBytes)).column;
  EXPECT_EQ(terms_of(raw), (std::vector<std::string>{"\x01\x02"}));
}

TEST(ColumnarWriter, LongNamesAndTermsAreKeyedByTheirFirst65535Bytes) {
  // Both names are 70,000 bytes long and differ only in the last one, past the cut at 65,535, so
  // they end up as a single column.
  const std::string name_a = std::string(69999, 'n') + "a";
  const std::string name_b = std::string(69999, 'n') + "b";
  const std::string term_a(70000, 't');
  std::string term_b = term_a;
  term_b.back() = 'u';
  ColumnarWriter writer;
  writer.record_str_term(0, b(name_a), b(term_a));
  writer.record_str_term(1, b(name_b), b(term_b));
  const ColumnarFileReader reader = open_file(serialize(writer, 2));
  const auto columns = columnar_list_columns(reader).value();
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].name.size(), 65535u);
  const auto column = std::get<StrColumn>(column_open_by_type(columns[0].handle).value()).column;
  // The terms also differ only beyond the cut. One term remains, and both rows point to ordinal 0.
  EXPECT_EQ(terms_of(column), (std::vector<std::string>{std::string(65535, 't')}));
  EXPECT_EQ(all_values(column.term_ordinals), (std::vector<std::uint64_t>{0, 0}));
}

TEST(ColumnarWriter, EveryTypeRoundTrips) {
  ColumnarWriter writer;
  Ipv6Addr ip;
  ip.octets[15] = 1;
  writer.record_ip(1, b("ip"), ip);
  writer.record_datetime(0, b("when"), -5);
  writer.record_bool(0, b("flag"), false);
  writer.record_bool(1, b("flag"), true);
  writer.record_numerical(0, b("f"), f64(2.5));
  const ColumnarFileReader reader = open_file(serialize(writer, 2));
  EXPECT_EQ(reader.num_rows, 2u);
  EXPECT_EQ(reader.format_version, 2u);
  const auto ips = std::get<Column<Ipv6Addr>>(open_column(reader, "ip", ColumnTypeCode::kIpAddr));
  // Only row 1 has an address, so its range starts at value 0: positions count stored values, not
  // rows.
  EXPECT_EQ(ips.index.value_range_for_row(1), (ValueRange{0, 1}));
  EXPECT_EQ(ips.values->value_at(0), ip);
  EXPECT_EQ(all_values(std::get<Column<DateTime>>(open_column(reader, "when", ColumnTypeCode::kDateTime))),
            (std::vector<DateTime>{DateTime{-5}}));
  EXPECT_EQ(all_values(std::get<Column<bool>>(open_column(reader, "flag", ColumnTypeCode::kBool))),
            (std::vector<bool>{false, true}));
  EXPECT_EQ(all_values(std::get<Column<double>>(open_column(reader, "f", ColumnTypeCode::kF64))),
            (std::vector<double>{2.5}));
  EXPECT_EQ(column_open_as_u64(columnar_find_columns_by_name(reader, "ip").value()[0]).value().values->value_at(0), 1u);
}

TEST(ColumnarWriter, MemoryUsageCountsPagesAndSlots) {
  ColumnarWriter writer;
  // Six maps with one page each and the shared arena; 4 slots each.
  EXPECT_EQ(writer.mem_usage(), 7 * stacker::kPageSize + 6 * 4 * 8);
  writer.record_str_term(0, b("s"), b("t"));
  // The first string term adds 4 more slots, 32 bytes, but no new page.
  EXPECT_EQ(writer.mem_usage(), 7 * stacker::kPageSize + 7 * 4 * 8);
}

// Breaking these contracts ends the process instead of returning an error. EXPECT_DEATH runs each
// block in a child process and matches the message as a regular expression, hence the escaped
// parentheses.
TEST(ColumnarWriterDeathTest, CallerContractsStop) {
  EXPECT_DEATH(
      {
        ColumnarWriter writer;
        writer.declare_column_type(b("u"), ColumnTypeCode::kU64, false);
        writer.record_numerical(0, b("u"), i64(3));
      },
      "Input type forbidden. This column has been forced to type U64, received I64\\(3\\)");
  // Here the value comes before the declaration, so the declared type has to be checked against
  // what the column already holds: -1 cannot be a U64.
  EXPECT_DEATH(
      {
        ColumnarWriter writer;
        writer.record_numerical(0, b("d"), i64(-1));
        writer.declare_column_type(b("d"), ColumnTypeCode::kU64, false);
      },
      "is_type_accepted");
  EXPECT_DEATH(
      {
        ColumnarWriter writer;
        writer.declare_column_type(b("x"), ColumnTypeCode::kBool, true);
      },
      "sort_values_within_row is only allowed for Bytes and Str columns");
}

TEST(ColumnarReader, EmptyFileAndLookups) {
  ColumnarWriter none;
  const ColumnarFileReader empty = open_file(serialize(none, 4));
  // The row count is kept even when the file has no columns.
  EXPECT_EQ(empty.num_rows, 4u);
  EXPECT_TRUE(columnar_find_columns_by_name(empty, "a").value().empty());
  EXPECT_TRUE(columnar_list_columns(empty).value().empty());

  ColumnarWriter writer;
  writer.record_str_term(0, b("a"), b("x"));
  writer.record_numerical(0, b("a"), i64(1));
  writer.record_numerical(0, b("ab"), i64(1));
  const ColumnarFileReader reader = open_file(serialize(writer, 1));
  const auto handles = columnar_find_columns_by_name(reader, "a").value();
  // The lookup must match the whole name: ab shares the prefix but is not returned.
  ASSERT_EQ(handles.size(), 2u);
  // Handles come in the order of their type codes, so I64 precedes Str although the string was
  // recorded first.
  EXPECT_EQ(handles[0].column_type, ColumnTypeCode::kI64);
  EXPECT_EQ(handles[1].column_type, ColumnTypeCode::kStr);
  // An empty name finds nothing; it must not act as a prefix of every key.
  EXPECT_TRUE(columnar_find_columns_by_name(reader, "").value().empty());
}

// The last 20 bytes of a file are the dictionary length (8 bytes), the row count (4), the format
// version (4) and the magic bytes (4). The offsets below count back from the end into these
// fields.
TEST(ColumnarReader, FooterChecks) {
  ColumnarWriter writer;
  writer.record_numerical(0, b("a"), i64(1));
  const Bytes good = serialize(writer, 1);
  Bytes legacy = good;
  // Low byte of the version. Version 1 still opens, and the handles carry the version so that
  // columns are read accordingly.
  legacy[legacy.size() - 8] = 1;
  const ColumnarFileReader v1 = open_file(legacy);
  EXPECT_EQ(v1.format_version, 1u);
  EXPECT_EQ(columnar_find_columns_by_name(v1, "a").value()[0].format_version, 1u);

  Bytes version3 = good;
  version3[version3.size() - 8] = 3;
  Bytes magic = good;
  // Changes the last of the four magic bytes, which is 0x42 in a valid file.
  magic[magic.size() - 1] = 0x43;
  for (const Bytes& bytes : {version3, magic}) {
    auto reader = columnar_open(common::file_slice_from_bytes(common::OwnedBytes::copy_of(bytes)));
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().message, "Invalid data");
  }
  Bytes long_dictionary = good;
  // Hits the second highest byte of the dictionary length, which makes it far larger than the
  // file.
  long_dictionary[long_dictionary.size() - 14] = 0x7F;
  // One byte less than the footer needs.
  const Bytes short_file(good.end() - 19, good.end());
  for (const Bytes& bytes : {long_dictionary, short_file}) {
    auto reader = columnar_open(common::file_slice_from_bytes(common::OwnedBytes::copy_of(bytes)));
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().kind, common::IoErrorKind::kInvalidData);
  }
}

TEST(ColumnarReader, FullColumnsMustHaveAValuePerRow) {
  ColumnarWriter writer;
  writer.record_numerical(0, b("a"), i64(1));
  writer.record_str_term(0, b("s"), b("x"));
  Bytes bytes = serialize(writer, 1);
  bytes[bytes.size() - 12] = 2;  // the footer's row count
  // The file still opens: the changed row count is not compared with the columns at this point.
  const ColumnarFileReader reader = open_file(bytes);
  const auto columns = columnar_list_columns(reader).value();
  ASSERT_EQ(columns.size(), 2u);
  // Each column holds one value for what are now two rows. A full index promises a value for every
  // row, so opening the column has to fail, for numbers and strings alike.
  for (const auto& column : columns) {
    auto opened = column_open_by_type(column.handle);
    ASSERT_FALSE(opened.has_value()) << column.name;
    EXPECT_EQ(opened.error().kind, common::IoErrorKind::kInvalidData);
    // Opening in stored form must run the same check.
    EXPECT_FALSE(column_open_as_u64(column.handle).has_value());
  }
}

// A column dictionary written by hand: keys and ranges the writer would never produce.
Bytes file_with_keys(const std::vector<std::pair<std::string, sstable::ByteRange>>& keys, std::size_t data_len) {
  common::VecWriter out;
  // Zero bytes stand in for the column data; the key ranges point into this part.
  out.bytes().resize(data_len);
  // The dictionary is built apart from the file because its length has to be written after it.
  common::VecWriter dictionary;
  {
    auto table = sstable::SstableWriter::sstable_writer_new(dictionary);
    for (const auto& [key, range] : keys) EXPECT_TRUE(table.sstable_insert_key_with_range_value(key, range.start, range.end));
    // Finishing completes the table, so the length below is taken only after this.
    EXPECT_TRUE(table.sstable_writer_finish());
  }
  const std::uint64_t len = dictionary.bytes().size();
  out.bytes().insert(out.bytes().end(), dictionary.bytes().begin(), dictionary.bytes().end());
  // The length as 8 bytes, lowest byte first.
  for (int i = 0; i < 8; ++i) out.bytes().push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  // One row, format version 2 and the magic bytes complete the 20-byte footer.
  const std::uint8_t tail[] = {1, 0, 0, 0, 2, 0, 0, 0, 0x02, 0x71, 0x77, 0x42};
  out.bytes().insert(out.bytes().end(), std::begin(tail), std::end(tail));
  return out.take();
}

TEST(ColumnarReader, BadEntriesFailTheLookup) {
  // A key is the name, a zero byte and the type code. The explicit length of 3 keeps the zero
  // byte, which would otherwise end the string. The file itself opens; the unknown code 8 shows
  // only at the lookup.
  const ColumnarFileReader unknown = open_file(file_with_keys({{std::string("x\0\x08", 3), {0, 0}}}, 0));
  auto lookup = columnar_find_columns_by_name(unknown, "x");
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error().message, "Unknown column code `8`");

  // The range ends at byte 50, but the file has only 10 bytes of column data.
  const ColumnarFileReader outside = open_file(file_with_keys({{std::string("x\0\x01", 3), {0, 50}}}, 10));
  auto beyond = columnar_find_columns_by_name(outside, "x");
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind, common::IoErrorKind::kInvalidData);

  // An empty key has no name to split off, so listing the columns returns an error.
  const ColumnarFileReader empty_key = open_file(file_with_keys({{"", {0, 0}}}, 0));
  EXPECT_EQ(columnar_list_columns(empty_key).error().message, "Empty column name.");
}

TEST(DynamicColumn, NumericalCoercion) {
  ColumnarWriter writer;
  // The declaration fixes the kind as U64, so the coercions below start from a known type.
  writer.declare_column_type(b("top"), ColumnTypeCode::kU64, false);
  writer.record_numerical(0, b("top"), u64(1ull << 63));
  writer.declare_column_type(b("fits"), ColumnTypeCode::kU64, false);
  writer.record_numerical(0, b("fits"), u64((1ull << 63) - 1));
  writer.record_numerical(0, b("neg"), i64(-1));
  writer.record_numerical(0, b("big"), i64((1ll << 53) + 1));
  const ColumnarFileReader reader = open_file(serialize(writer, 1));

  // 2^63 is one more than the largest I64, so the coercion gives nothing rather than a wrapped
  // value.
  EXPECT_FALSE(column_coerce_numerical(open_column(reader, "top", ColumnTypeCode::kU64), NumericalKind::kI64));
  auto fits = column_coerce_numerical(open_column(reader, "fits", ColumnTypeCode::kU64), NumericalKind::kI64);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(std::get<Column<std::int64_t>>(*fits).values->value_at(0), std::numeric_limits<std::int64_t>::max());

  // A negative value rules out U64 in the same way.
  EXPECT_FALSE(column_coerce_numerical(open_column(reader, "neg", ColumnTypeCode::kI64), NumericalKind::kU64));
  // Coercion to F64 is allowed to lose precision: 2^53 + 1 comes back as 2^53.
  auto as_float = column_coerce_numerical(open_column(reader, "big", ColumnTypeCode::kI64), NumericalKind::kF64);
  ASSERT_TRUE(as_float.has_value());
  EXPECT_EQ(std::get<Column<double>>(*as_float).values->value_at(0), 9007199254740992.0);
  // Asking for the kind the column already has must also give a column.
  EXPECT_FALSE(column_coerce_numerical(open_column(reader, "big", ColumnTypeCode::kI64), NumericalKind::kI64) ==
               std::nullopt);

  const auto neg = columnar_find_columns_by_name(reader, "neg").value()[0];
  // The stored form of -1 is 2^63 - 1, the top bit flipped, not the plain bits of -1.
  EXPECT_EQ(column_open_as_u64(neg).value().values->value_at(0), (1ull << 63) - 1);
}

}  // namespace
}  // namespace obrinda::columnar
