#pragma once
// Shared body of the codec reader fuzz entry points: opens arbitrary bytes as column values of
// one codec and checks that every way of reading agrees, on windows of rows at both ends (a
// damaged row count can be billions with no data at all).

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/columnar/column_values/internal/column_values_open.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar::fuzz {

inline constexpr std::uint32_t kWindow = 300;

inline void check_window(const ColumnValueReader<std::uint64_t>& reader, std::uint32_t first,
                         std::uint32_t count, std::uint64_t low, std::uint64_t high,
                         bool check_ranges) {
  std::vector<std::uint64_t> range(count);
  reader.values_in_range(first, range);
  std::vector<std::uint32_t> positions(count);
  std::vector<std::uint64_t> batch(count);
  for (std::uint32_t i = 0; i < count; ++i) positions[count - 1 - i] = first + i;
  reader.values_at(positions, batch);
  std::vector<std::uint32_t> expected_rows;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t v = reader.value_at(first + i);
    FUZZ_CHECK(range[i] == v);
    FUZZ_CHECK(batch[count - 1 - i] == v);
    if (low <= v && v <= high) expected_rows.push_back(first + i);
  }
  std::vector<std::uint32_t> rows;
  reader.rows_for_value_range(low, high, first, first + count, rows);
  if (!check_ranges) return;
  rows.clear();
  // A range that runs past the rows is clamped by every codec.
  const auto past_end = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{first} + count + 5, 0xFFFFFFFFu));
  reader.rows_for_value_range(low, high, first, past_end, rows);
  if (first + count == reader.num_values()) {
    FUZZ_CHECK(rows == expected_rows);
  } else {
    rows.clear();
    reader.rows_for_value_range(low, high, first, first + count, rows);
    FUZZ_CHECK(rows == expected_rows);
  }
}

// Opens `body` behind `codec_byte` and reads it every way. With `check_ranges`, range queries
// must select exactly what a scan of the values selects; the bitpacked codec promises that
// only when no packed value can wrap min + gcd * q past 2^64, which well-formed data ensures.
inline void fuzz_column_values(std::uint8_t codec_byte, const std::uint8_t* data, std::size_t size,
                               bool check_ranges = true) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size + 1);
  bytes.push_back(codec_byte);
  bytes.insert(bytes.end(), data, data + size);
  auto opened = column_values_open_u64(common::OwnedBytes(std::move(bytes)));
  if (!opened) return;
  const ColumnValueReader<std::uint64_t>& reader = **opened;
  const std::uint32_t n = reader.num_values();
  const std::uint32_t head = std::min(n, kWindow);
  // Bounds from the data itself, so that ranges hit real values.
  const std::uint64_t a = n > 0 ? reader.value_at(0) : 0;
  const std::uint64_t b = n > 0 ? reader.value_at(n - 1) : 0;
  check_window(reader, 0, head, std::min(a, b), std::max(a, b), check_ranges);
  check_window(reader, n - head, head, 0, ~std::uint64_t{0}, check_ranges);
  check_window(reader, n - head, head, a, a, check_ranges);

  auto it = reader.iterate();
  FUZZ_CHECK(it->remaining() == n);
  for (std::uint32_t i = 0; i < head; ++i) FUZZ_CHECK(it->next() == reader.value_at(i));
}

// Valid bodies of one codec, written by the codec choice, as seeds.
inline std::vector<std::vector<std::uint8_t>> seeds_for(U64CodecKind kind) {
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::size_t sizes[] = {1, 3, 40, 600, 1100};
  for (std::size_t n : sizes) {
    if (kind == U64CodecKind::kLinear && n < 512) continue;
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<std::uint64_t> values(n);
      for (std::size_t i = 0; i < n; ++i) {
        values[i] = shape == 0 ? 5 * i + i % 3 : shape == 1 ? 1000000 - 7 * i : (i * 2654435761u) % 9973;
      }
      common::VecWriter out;
      const U64CodecKind codecs[] = {kind};
      if (column_values_choose_codec(SpanValueSource(values), codecs, out)) {
        seeds.emplace_back(out.bytes().begin() + 1, out.bytes().end());
      }
    }
  }
  return seeds;
}

}  // namespace obrinda::columnar::fuzz
