// Typed columns: arbitrary bytes opened as a column of any type code and format version (the
// envelope, the column index kind dispatch, the values) and read every way the index allows.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "obrinda/columnar/column_index/column.hpp"
#include "obrinda/columnar/column_values/internal/trailing_len.hpp"
#include "obrinda/columnar/compact_space/internal/u128_column_values.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/sstable/sstable_writer.hpp"

namespace {

namespace columnar = obrinda::columnar;
using obrinda::common::OwnedBytes;
using obrinda::fuzz::FuzzInput;

// Follows the index to value positions, reads values there, then goes the other way from a value
// range to rows. Most results are dropped, as arbitrary bytes have no expected values; the reads
// themselves are the test.
template <class T>
void read_column(const columnar::Column<T>& column, FuzzInput& in) {
  const columnar::ColumnValueReader<T>& values = *column.values;
  const std::uint32_t n = values.num_values();
  for (int i = 0; i < 32 && !in.empty(); ++i) {
    const auto row = static_cast<std::uint32_t>(in.offset(n));
    const columnar::ValueRange range = column.index.value_range_for_row(row);
    // A full index answers [row, row + 1) for any row; the file's row count bounds it.
    if (!column.index.is_full()) FUZZ_CHECK(range.start <= range.end && range.end <= n);
    // The bound by n is needed for a full index, whose answer is not cut at the stored values. At
    // most eight values are read for each row.
    for (std::uint32_t p = range.start; p < range.end && p < n && p < range.start + 8; ++p) (void)values.value_at(p);
    (void)column.index.has_value(row);
  }
  // The modulo and the window below need at least one value.
  if (n == 0) return;
  const auto first = static_cast<std::uint32_t>(in.u64() % n);
  // The window has 1 to 256 values and ends at n at the latest, so values_in_range is asked only
  // for values that exist.
  const std::uint32_t count = std::min<std::uint32_t>(n - first, 256);
  auto window = std::make_unique<T[]>(count);  // not std::vector: vector<bool> has no span
  values.values_in_range(first, std::span<T>(window.get(), count));
  // A range query as the search runs it: the value positions of a window of rows, the
  // positions whose values are in range, those positions back to rows.
  const auto row = static_cast<std::uint32_t>(in.offset(n));
  // Capping the length by the distance to the largest 32-bit number keeps row + length from
  // wrapping to a small end.
  const columnar::ValueRange positions =
      column.index.value_range_for_rows(row, row + std::min<std::uint32_t>(0xFFFFFFFFu - row, 300));
  // Holds value positions after the range query and becomes row ids only in the rows_for_value_ids
  // call.
  std::vector<std::uint32_t> rows;
  // A full index can answer past the values: with n = 5 and row = 4 the positions are [4, 304),
  // cut here to [4, 5).
  const std::uint32_t end = std::min(positions.end, n);
  if (positions.start < end) {
    // The column's own minimum and maximum serve as bounds, so the query gets a range fitting the
    // stored values rather than a random one that might match nothing.
    values.rows_for_value_range(values.min_value(), values.max_value(), positions.start, end, rows);
    for (std::uint32_t r : rows) FUZZ_CHECK(positions.start <= r && r < end);
    column.index.rows_for_value_ids(row, rows);
  }
  // Reads sequentially as well, for up to 16 steps or until next reports the end.
  auto it = values.iterate();
  for (int i = 0; i < 16 && it->next(); ++i) {
  }
}

// The column's values are ordinals into the dictionary. In arbitrary bytes an ordinal may have no
// term, so the lookup result is ignored and only the first eight are tried.
void read_dictionary(const columnar::DictionaryColumn& column, FuzzInput& in) {
  read_column(column.term_ordinals, in);
  const auto& ordinals = *column.term_ordinals.values;
  std::vector<std::uint8_t> term;
  for (std::uint32_t p = 0; p < ordinals.num_values() && p < 8; ++p) {
    (void)column.dictionary->ord_to_term(ordinals.value_at(p), term);
  }
}

// Each case reads the column only if it opened; refused bytes simply end the run.
void open_and_read(std::uint8_t type, std::uint32_t version, const OwnedBytes& bytes, FuzzInput& in) {
  switch (type) {
    case 0: if (auto c = columnar::column_open_i64(bytes, version)) read_column(*c, in); break;
    case 1: if (auto c = columnar::column_open_u64(bytes, version)) read_column(*c, in); break;
    case 2: if (auto c = columnar::column_open_f64(bytes, version)) read_column(*c, in); break;
    // Both type codes share the dictionary layout and are read alike.
    case 3:
    case 4: if (auto c = columnar::column_open_bytes_dictionary(bytes, version)) read_dictionary(*c, in); break;
    case 5: if (auto c = columnar::column_open_bool(bytes, version)) read_column(*c, in); break;
    case 6:
      // The same bytes are opened in two views, as addresses and as codes. Both read from one
      // input, so the second continues with what the first left over.
      if (auto c = columnar::column_open_ip_addr(bytes, version)) read_column(*c, in);
      if (auto c = columnar::column_open_ip_codes(bytes, version)) read_column(*c, in);
      break;
    case 7: if (auto c = columnar::column_open_datetime(bytes, version)) read_column(*c, in); break;
    default:  // the column index alone
      // There are no values to bound the rows here, so they are taken from the input as they come
      // and the answers are not checked.
      if (auto index = columnar::column_index_open(bytes, version)) {
        for (int i = 0; i < 16 && !in.empty(); ++i) {
          const auto row = static_cast<std::uint32_t>(in.u64());
          (void)index->value_range_for_rows(row, row + in.byte());
        }
      }
  }
}

// A seed: mode byte (type code, version 2), then a column of that type.
std::vector<std::uint8_t> seed(std::uint8_t type, const columnar::WritableColumnIndex& index,
                               std::span<const std::uint64_t> values) {
  obrinda::common::VecWriter out;
  // The type codes used are below 16, so bit 4 stays clear and the seed is opened as version 2.
  FUZZ_CHECK(out.write_byte(type));
  (void)columnar::column_serialize(index, columnar::SpanValueSource(values), out);
  return out.take();
}

}  // namespace

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  // Four rows hold values, matching the four values of the optional and dictionary seeds. In the
  // multivalued seed the starts share out seven values: row 1 has two, row 3 one, row 4 three and
  // row 9 one.
  const std::uint32_t rows[] = {1, 3, 4, 9};
  const std::uint64_t four[] = {5, 1ull << 63, 7, 12};
  const std::uint64_t seven[] = {5, 6, 7, 8, 9, 10, 11};
  const std::uint64_t starts[] = {0, 2, 3, 6, 7};
  const columnar::SpanRowIdSource row_source(rows);
  const columnar::SpanValueSource start_source(starts);
  // Types 3, 4 and 6 are missing because their values need a dictionary or 128-bit storage; seeds
  // for 4 and 6 are built separately below.
  for (std::uint8_t type : {0, 1, 2, 5, 7}) {
    seeds.push_back(seed(type, columnar::WritableOptional{row_source, 12}, four));
    seeds.push_back(seed(type, columnar::WritableFull{}, four));
    seeds.push_back(seed(type, columnar::WritableMultivalued{row_source, start_source, 10}, seven));
  }
  {
    obrinda::common::VecWriter out;
    FUZZ_CHECK(out.write_byte(4));
    // The dictionary is written straight into out behind the mode byte, with its keys in ascending
    // order.
    auto dictionary = obrinda::sstable::SstableWriter::sstable_writer_new_void(out);
    for (const char* key : {"a", "b", "c"}) (void)dictionary.sstable_insert_key_void_value(key);
    (void)dictionary.sstable_writer_finish();
    // Must be taken after the dictionary is finished and before the column is appended, so that it
    // covers the dictionary alone. The 1 removed is the mode byte.
    const auto len = static_cast<std::uint32_t>(out.bytes().size() - 1);
    // Ordinals count the keys from 0, so these stand for c, a, b, b and all lie within the three
    // keys.
    const std::uint64_t ordinals[] = {2, 0, 1, 1};
    (void)columnar::column_serialize(columnar::WritableOptional{row_source, 12},
                                     columnar::SpanValueSource(ordinals), out);
    (void)columnar::write_trailing_len(len, out);
    seeds.push_back(out.take());
  }
  {
    obrinda::common::VecWriter out;
    FUZZ_CHECK(out.write_byte(6));
    const columnar::u128 ips[] = {10, 11, 1u << 30, 10};
    // The index comes first and the values second; the index length goes last, which lets the end
    // of the bytes tell where the two parts meet.
    const auto len = columnar::serialize_column_index(columnar::WritableOptional{row_source, 12}, out);
    (void)columnar::u128_column_values_serialize(columnar::SpanU128Source(ips), out);
    (void)columnar::write_trailing_len(len.value_or(0), out);
    seeds.push_back(out.take());
  }
  // Code 8 has no column type, so this seed reaches the branch that opens a column index alone.
  seeds.push_back({8, 0x02, 0x83, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x81, 0x80, 0x80, 0x05, 0x00, 0x00, 0x00});
  return seeds;
}

// First byte: the type code (8 and above: the column index alone), bit 4 the legacy version.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t mode = in.byte();
  const OwnedBytes bytes = OwnedBytes::copy_of(std::span<const std::uint8_t>(in.data(), in.remaining()));
  // A second reader over the whole input supplies the probe choices, as the column owns a copy of
  // everything behind the mode byte.
  FuzzInput probes(data, size);
  // Mode 0x04 opens type 4 as version 2, and 0x14 opens the same type as version 1.
  open_and_read(mode & 0x0F, mode & 0x10 ? 1 : 2, bytes, probes);
  return 0;
}
