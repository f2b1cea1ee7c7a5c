// Multivalued column index, versions 1 and 2: arbitrary bytes opened and probed (spans stay
// inside the values, rows of value positions ascend and stay inside the rows), and columns
// made from the input written, opened and compared with each row's value count.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "obrinda/columnar/column_index/internal/multivalued_index.hpp"
#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace {

using obrinda::columnar::MultivaluedIndex;
using obrinda::columnar::ValueRange;
using obrinda::fuzz::FuzzInput;

// Rows of the index: version 2 knows them, version 1 has one start offset per row plus one.
std::uint32_t row_count(const MultivaluedIndex& index) {
  // Version 2 stores offsets only for rows that hold values, so counting its offsets would miss
  // the empty rows.
  if (index.optional_index()) return index.optional_index()->num_rows();
  // Three rows store four offsets, the last being the end of row 2. The subtraction is unsigned
  // and needs at least one stored offset.
  return index.start_offsets().num_values() - 1;
}

// The index may come from arbitrary bytes, so no expected content exists here. The checks compare
// its answers only with each other and with its own totals.
void probe(const MultivaluedIndex& index, FuzzInput& in) {
  const std::uint32_t total = index.num_values();
  const std::uint32_t rows = row_count(index);
  for (int i = 0; i < 32 && !in.empty(); ++i) {
    const auto a = static_cast<std::uint32_t>(in.offset(rows));
    const auto b = static_cast<std::uint32_t>(in.offset(rows));
    const ValueRange one = index.value_range_for_row(a);
    FUZZ_CHECK(one.start <= one.end && one.end <= total);
    FUZZ_CHECK(index.has_value(a) == (one.start < one.end));
    // The two rows arrive in either order, and the range needs its lower bound first.
    const ValueRange many = index.value_range_for_rows(std::min(a, b), std::max(a, b));
    FUZZ_CHECK(many.start <= many.end && many.end <= total);
  }
  // The modulo below would divide by zero without rows.
  if (rows == 0) return;
  // Positions as a range query makes them: inside the values of a window of rows.
  const auto first = static_cast<std::uint32_t>(in.u64() % rows);
  // The window holds 1 to 300 rows and cannot pass the last one: with 1000 rows and first = 900 it
  // is [900, 1000).
  const ValueRange window = index.value_range_for_rows(first, first + std::min<std::uint32_t>(rows - first, 300));
  std::vector<std::uint32_t> ids;
  // One row can claim a huge number of values, so the work is cut at 2000 positions.
  const std::uint32_t end = window.end - window.start > 2000 ? window.start + 2000 : window.end;
  for (std::uint32_t p = window.start; p < end; ++p) {
    // Each position inside the window is kept on an odd byte. Once the input runs out, all
    // remaining positions are kept, so the list is ascending and can be dense.
    if (in.byte() & 1 || in.empty()) ids.push_back(p);
  }
  // Positions are replaced by their rows in the same vector. Several positions can belong to one
  // row, and the strict ascent checked below requires that such a row appears once.
  index.select_batch_in_place(first, ids);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    FUZZ_CHECK(ids[i] < rows);
    if (i > 0) FUZZ_CHECK(ids[i - 1] < ids[i]);
  }
}

// One list of value counts per row feeds both versions, so the checks after opening are the same
// whichever layout was written.
void write_and_check(FuzzInput& in, std::uint32_t version) {
  std::vector<std::uint32_t> counts;
  while (!in.empty() && counts.size() < 5000) {
    const std::uint8_t b = in.byte();
    // The high four bits give a run of 1 to 16 rows, the low two bits the values in each: 0x31
    // adds four rows of one value. The limit is tested between bytes, so counts can end at 5015
    // entries.
    for (std::uint32_t i = 0; i < (b >> 4) + 1u; ++i) counts.push_back(b & 3);
  }
  // Counts {2, 0, 1} give rows {0, 2} and starts {0, 2, 3} for version 2, but legacy {0, 2, 2, 3}
  // for version 1, where an empty row repeats the offset.
  std::vector<std::uint32_t> rows;
  std::vector<std::uint64_t> starts = {0};
  std::vector<std::uint64_t> legacy = {0};
  for (std::uint32_t r = 0; r < counts.size(); ++r) {
    if (counts[r] > 0) {
      rows.push_back(r);
      starts.push_back(starts.back() + counts[r]);
    }
    legacy.push_back(legacy.back() + counts[r]);
  }
  obrinda::common::VecWriter out;
  if (version == 1) {
    // Version 1 is nothing but the offset column; no row list is written.
    FUZZ_CHECK(obrinda::columnar::column_values_choose_codec(obrinda::columnar::SpanValueSource(legacy),
                                                             obrinda::columnar::kRowOffsetCodecs, out));
  } else {
    FUZZ_CHECK(obrinda::columnar::multivalued_index_serialize(
        obrinda::columnar::SpanRowIdSource(rows), static_cast<std::uint32_t>(counts.size()),
        obrinda::columnar::SpanValueSource(starts), out));
  }
  auto index = MultivaluedIndex::open(obrinda::common::OwnedBytes(out.take()), version);
  FUZZ_CHECK(index.has_value());
  for (std::uint32_t r = 0; r < counts.size(); ++r) {
    const ValueRange range = index->value_range_for_row(r);
    FUZZ_CHECK(range.end - range.start == counts[r]);
    // An empty range may begin anywhere, so only its length is checked for a row without values.
    if (counts[r] > 0) FUZZ_CHECK(range.start == legacy[r]);
    // A range reaching the last row has a fixed start even when row r is empty: it is the number
    // of values before r.
    FUZZ_CHECK(index->value_range_for_rows(r, static_cast<std::uint32_t>(counts.size())).start == legacy[r]);
  }
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> expected;
  for (std::uint32_t r = 0; r < counts.size(); ++r) {
    // Takes the first position of each chosen row. Leaving out every row with r % 3 == 1 makes the
    // lookup step over rows that hold values, not just empty ones. Counts {2, 0, 0, 1} give
    // positions {0, 2} and rows {0, 3}.
    if (counts[r] > 0 && r % 3 != 1) {
      ids.push_back(static_cast<std::uint32_t>(legacy[r]));
      expected.push_back(r);
    }
  }
  index->select_batch_in_place(0, ids);
  FUZZ_CHECK(ids == expected);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::vector<std::uint32_t> count_sets[] = {{2, 0, 1}, {}, {1, 1, 1, 0, 3}, {0, 0, 0, 0, 2, 0, 0, 3}};
  for (const auto& counts : count_sets) {
    std::vector<std::uint32_t> rows;
    std::vector<std::uint64_t> starts = {0};
    std::vector<std::uint64_t> legacy = {0};
    for (std::uint32_t r = 0; r < counts.size(); ++r) {
      if (counts[r] > 0) {
        rows.push_back(r);
        starts.push_back(starts.back() + counts[r]);
      }
      legacy.push_back(legacy.back() + counts[r]);
    }
    obrinda::common::VecWriter v2;
    // Mode 2 has bit 0 clear and bit 1 set, so the rest is opened as version 2; mode 0 below opens
    // version 1.
    FUZZ_CHECK(v2.write_byte(2));
    (void)obrinda::columnar::multivalued_index_serialize(obrinda::columnar::SpanRowIdSource(rows),
                                                         static_cast<std::uint32_t>(counts.size()),
                                                         obrinda::columnar::SpanValueSource(starts), v2);
    seeds.push_back(v2.take());
    obrinda::common::VecWriter v1;
    FUZZ_CHECK(v1.write_byte(0));
    (void)obrinda::columnar::column_values_choose_codec(obrinda::columnar::SpanValueSource(legacy),
                                                        obrinda::columnar::kRowOffsetCodecs, v1);
    seeds.push_back(v1.take());
  }
  // The same column goes through both writers, as mode 1 and mode 3. 0x12 is two rows of two
  // values, and 0x40 ends the column with five empty rows.
  seeds.push_back({1, 0x12, 0x31, 0xF2, 0x03, 0x40});
  seeds.push_back({3, 0x12, 0x31, 0xF2, 0x03, 0x40});
  return seeds;
}

// First byte: bit 0 picks writing a column from the input, bit 1 version 2 over version 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t mode = in.byte();
  const std::uint32_t version = mode & 2 ? 2 : 1;
  if (mode & 1) {
    write_and_check(in, version);
    return 0;
  }
  auto index = MultivaluedIndex::open(
      obrinda::common::OwnedBytes::copy_of(std::span<const std::uint8_t>(in.data(), in.remaining())), version);
  // Refusing the bytes is a valid outcome; only an index that opened has to be consistent.
  if (!index) return 0;
  // The probes start again at the first byte, since the index has taken all the bytes after the
  // mode. The same bytes thus serve as stored data and as choice of rows.
  FuzzInput probes(data, size);
  probe(*index, probes);
  return 0;
}
