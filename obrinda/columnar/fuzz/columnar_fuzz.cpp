// Columnar files: arbitrary bytes opened, every column listed, opened by its type and as u64,
// and its values read (windows at both ends of long columns); and files written from
// operations taken from the input, read back against what was recorded.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/columnar/columnar/reader.hpp"
#include "obrinda/columnar/columnar/writer.hpp"
#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/common/writer.hpp"

namespace {

namespace columnar = obrinda::columnar;
using obrinda::common::OwnedBytes;
using obrinda::fuzz::FuzzInput;

// Bounds the work per column, since the row count in a damaged file can be far larger than its
// data.
constexpr std::uint32_t kWindow = 512;

// Values are read and discarded: the point is that reading any opened column stays in bounds. The
// checks cover the row index, whose ranges must lie inside the values.
template <class T>
void read_values(const columnar::Column<T>& column, std::uint32_t num_rows) {
  const auto& values = *column.values;
  const std::uint32_t n = values.num_values();
  auto read = [&](std::uint32_t p) { (void)values.value_at(p); };
  for (std::uint32_t p = 0; p < std::min(n, kWindow); ++p) read(p);
  // The windows may overlap: with 600 values this one starts at 88, and up to 512 values the whole
  // column is read twice.
  for (std::uint32_t p = n > kWindow ? n - kWindow : 0; p < n; ++p) read(p);
  for (std::uint32_t row = 0; row < std::min(num_rows, kWindow); ++row) {
    const columnar::ValueRange range = column.index.value_range_for_row(row);
    // Must hold before the loop below, which uses the range as value positions.
    FUZZ_CHECK(range.start <= range.end && range.end <= n);
    // Four values per row cap the work when one row claims a very long range.
    for (std::uint32_t p = range.start; p < range.end && p < range.start + 4; ++p) read(p);
  }
  (void)values.min_value();
  (void)values.max_value();
}

void read_dynamic(const columnar::DynamicColumn& column, std::uint32_t num_rows) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // These two kinds wrap an ordinal column and a dictionary, so both parts are exercised;
        // the other kinds are plain columns of values.
        if constexpr (std::is_same_v<C, columnar::BytesColumn> || std::is_same_v<C, columnar::StrColumn>) {
          read_values(c.column.term_ordinals, num_rows);
          std::vector<std::uint8_t> term;
          const auto& ordinals = *c.column.term_ordinals.values;
          for (std::uint32_t p = 0; p < ordinals.num_values() && p < 8; ++p) {
            (void)c.column.dictionary->ord_to_term(ordinals.value_at(p), term);
          }
        } else {
          read_values(c, num_rows);
        }
      },
      column);
}

// A failure to open, list or read a column type is an accepted outcome for arbitrary bytes, so it
// ends or skips the work without a check.
void open_arbitrary(const OwnedBytes& bytes) {
  auto reader = columnar::columnar_open(obrinda::common::file_slice_from_bytes(bytes));
  if (!reader) return;
  auto columns = columnar::columnar_list_columns(*reader);
  if (!columns) return;
  for (const auto& column : *columns) {
    // Damaged keys (no 0x00 before the type code, out of order) may not be found by name.
    (void)columnar::columnar_find_columns_by_name(*reader, column.name);
    if (auto opened = columnar::column_open_by_type(column.handle)) read_dynamic(*opened, reader->num_rows);
    if (auto stored = columnar::column_open_as_u64(column.handle)) read_values(*stored, reader->num_rows);
  }
}

// Records values taken from the input into three columns, then checks every recorded value
// comes back at its row.
void write_and_check(FuzzInput& in) {
  columnar::ColumnarWriter writer;
  // Each vector keeps the order of recording, which the check relies on when it compares the
  // values of a row by position.
  std::map<std::pair<std::uint32_t, int>, std::vector<std::int64_t>> recorded;  // (row, column)
  std::uint32_t row = 0;
  const std::string_view names[] = {"n", "s", "b"};
  while (!in.empty() && row < 5000) {
    const std::uint8_t op = in.byte();
    // The top two bits advance the row by 0 to 3, so rows never go backwards and 0 adds another
    // value to the current row. For example, 0x41 moves on one row and, as 65 % 3 is 2, records a
    // bool.
    row += op >> 6;
    const int column = op % 3;
    const std::int64_t v = static_cast<std::int8_t>(in.byte());
    const auto name = columnar::ColumnarWriter::bytes_of(names[column]);
    if (column == 0) {
      // The cast keeps the two's complement bits, so -1 comes back as -1 from the signed column.
      writer.record_numerical(row, name, {columnar::NumericalKind::kI64, static_cast<std::uint64_t>(v)});
    } else if (column == 1) {
      const std::string term = std::to_string(v);
      writer.record_str_term(row, name, columnar::ColumnarWriter::bytes_of(term));
    } else {
      writer.record_bool(row, name, v & 1);
    }
    // The bool column receives only the lowest bit, so that bit is what must be remembered: -3 is
    // recorded as 1.
    recorded[{row, column}].push_back(column == 2 ? (v & 1) : v);
  }
  // `row` is the last row used, so the count is one more. Input without operations gives one row
  // and no columns.
  const std::uint32_t num_rows = row + 1;
  obrinda::common::VecWriter out;
  FUZZ_CHECK(writer.serialize(num_rows, out));
  auto reader = columnar::columnar_open(obrinda::common::file_slice_from_bytes(OwnedBytes(out.take())));
  FUZZ_CHECK(reader.has_value());
  // A name with nothing recorded has no column and yields nullopt. More than one handle would be
  // wrong, as each name is used with one kind of value.
  auto open = [&](std::string_view name) -> std::optional<columnar::DynamicColumn> {
    auto handles = columnar::columnar_find_columns_by_name(*reader, name);
    FUZZ_CHECK(handles.has_value() && handles->size() <= 1);
    if (handles->empty()) return std::nullopt;
    auto column = columnar::column_open_by_type((*handles)[0]);
    FUZZ_CHECK(column.has_value());
    return std::move(*column);
  };
  const auto numbers = open("n");
  const auto terms = open("s");
  const auto flags = open("b");
  std::vector<std::uint8_t> term;
  for (const auto& [key, values] : recorded) {
    const auto [r, column] = key;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (column == 0) {
        // Dereferencing is valid because a key for this column exists only if a value was recorded
        // in it. std::get also insists that the type is still signed 64-bit, even when all values
        // are non-negative.
        const auto& c = std::get<columnar::Column<std::int64_t>>(*numbers);
        const columnar::ValueRange range = c.index.value_range_for_row(r);
        FUZZ_CHECK(range.end - range.start == values.size());
        FUZZ_CHECK(c.values->value_at(range.start + static_cast<std::uint32_t>(i)) == values[i]);
      } else if (column == 1) {
        const auto& c = std::get<columnar::StrColumn>(*terms).column;
        const columnar::ValueRange range = c.term_ordinals.index.value_range_for_row(r);
        term.clear();
        FUZZ_CHECK(c.dictionary->ord_to_term(c.term_ordinals.values->value_at(range.start + static_cast<std::uint32_t>(i)), term).value());
        // The text is compared and not the ordinal, because ordinals depend on the whole set of
        // terms in the dictionary.
        FUZZ_CHECK(std::string(term.begin(), term.end()) == std::to_string(values[i]));
      } else {
        const auto& c = std::get<columnar::Column<bool>>(*flags);
        const columnar::ValueRange range = c.index.value_range_for_row(r);
        FUZZ_CHECK(c.values->value_at(range.start + static_cast<std::uint32_t>(i)) == (values[i] == 1));
      }
    }
  }
}

}  // namespace

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  // Shape 0 has one value per row, shape 1 leaves out rows 0, 3, 6 and so on, and shape 2 gives
  // each row two text values. Each is written with 45 rows although recording stops at row 39, so
  // the files also end in empty rows.
  for (int shape = 0; shape < 3; ++shape) {
    columnar::ColumnarWriter writer;
    for (std::uint32_t row = 0; row < 40; ++row) {
      if (shape == 1 && row % 3 == 0) continue;
      writer.record_numerical(row, columnar::ColumnarWriter::bytes_of("num"),
                              {columnar::NumericalKind::kI64, static_cast<std::uint64_t>(row * 7)});
      writer.record_str_term(row, columnar::ColumnarWriter::bytes_of("text"),
                             columnar::ColumnarWriter::bytes_of(row % 2 ? "odd" : "even"));
      if (shape == 2) writer.record_str_term(row, columnar::ColumnarWriter::bytes_of("text"), columnar::ColumnarWriter::bytes_of("x"));
      columnar::Ipv6Addr ip;
      ip.octets[15] = static_cast<std::uint8_t>(row);
      writer.record_ip(row, columnar::ColumnarWriter::bytes_of("ip"), ip);
      writer.record_bool(row, columnar::ColumnarWriter::bytes_of("flag"), row % 2);
      writer.record_datetime(row, columnar::ColumnarWriter::bytes_of("when"), -static_cast<std::int64_t>(row));
      writer.record_numerical(row, columnar::ColumnarWriter::bytes_of("f"),
                              {columnar::NumericalKind::kF64, std::bit_cast<std::uint64_t>(row * 0.5)});
    }
    obrinda::common::VecWriter out;
    // The entry point consumes this byte first; being even, it sends the rest to open_arbitrary.
    FUZZ_CHECK(out.write_byte(0));
    (void)writer.serialize(45, out);
    seeds.push_back(out.take());
  }
  // The odd first byte selects write_and_check, and pairs of operation and value follow: "3" in
  // row 1, number 5 and a true flag in row 3, number -128 in row 6, a true flag in row 7.
  seeds.push_back({1, 0x40, 3, 0x81, 5, 0x02, 9, 0xC0, 0x80, 0x41, 7});
  return seeds;
}

// First byte: odd records values taken from the input, even opens the rest as a file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  if (in.byte() % 2 == 1) {
    write_and_check(in);
    return 0;
  }
  // Only the bytes after the mode byte are passed on, so the file starts at offset 0.
  open_arbitrary(OwnedBytes::copy_of(std::span<const std::uint8_t>(in.data(), in.remaining())));
  return 0;
}
