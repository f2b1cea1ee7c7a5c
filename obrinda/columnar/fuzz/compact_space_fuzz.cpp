// Compact space of 128-bit column values: arbitrary bytes opened as addresses and as codes,
// every row read (windows at both ends for large counts), range scans checked for bounds; and
// address sets made from the input written, read back and range-scanned against a plain scan.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "obrinda/columnar/compact_space/internal/u128_column_values.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace {

namespace columnar = obrinda::columnar;
using columnar::u128;
using obrinda::fuzz::FuzzInput;

constexpr std::uint32_t kAllRows = 4096;

u128 take_u128(FuzzInput& in) { return u128{in.u64()} << 64 | in.u64(); }

// Rows to read: all of them, or windows at both ends.
template <class Fn>
void for_rows(std::uint32_t n, Fn fn) {
  if (n <= kAllRows) {
    for (std::uint32_t r = 0; r < n; ++r) fn(r);
    return;
  }
  for (std::uint32_t r = 0; r < 256; ++r) fn(r);
  for (std::uint32_t r = n - 256; r < n; ++r) fn(r);
}

template <class T>
void scan(const columnar::ColumnValueReader<T>& reader, T low, T high) {
  const std::uint32_t n = reader.num_values();
  // A row range past the values is cut at them.
  const std::uint32_t end = std::min(n, kAllRows) + 3;
  std::vector<std::uint32_t> rows;
  reader.rows_for_value_range(low, high, 0, end, rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    FUZZ_CHECK(rows[i] < std::min(end, n));
    if (i > 0) FUZZ_CHECK(rows[i - 1] < rows[i]);
  }
}

void open_arbitrary(const obrinda::common::OwnedBytes& bytes, FuzzInput& in) {
  if (auto addresses = columnar::u128_column_values_open_ip_addr(bytes)) {
    const auto& reader = **addresses;
    for_rows(reader.num_values(), [&](std::uint32_t r) { (void)reader.value_at(r); });
    scan(reader, columnar::ip_from_u128(take_u128(in)), columnar::ip_from_u128(take_u128(in)));
    scan(reader, reader.min_value(), reader.max_value());
  }
  if (auto codes = columnar::u128_column_values_open_codes(bytes)) {
    const auto& reader = **codes;
    for_rows(reader.num_values(), [&](std::uint32_t r) { FUZZ_CHECK(reader.value_at(r) <= 0xFFFFFFFFu); });
    scan<std::uint64_t>(reader, in.u64() % 64, in.u64() % 4096);
    (void)reader.min_value();
    (void)reader.max_value();
  }
}

// Values from the input: a few cluster centres, then values near them.
void write_and_check(FuzzInput& in) {
  std::vector<u128> centres;
  for (int i = 1 + in.byte() % 4; i > 0; --i) centres.push_back(take_u128(in) >> (in.byte() % 128));
  std::vector<u128> values;
  while (!in.empty() && values.size() < 3000) {
    const std::uint8_t b = in.byte();
    values.push_back(centres[b % centres.size()] + (b >> 2) * (in.byte() % 7));
  }
  obrinda::common::VecWriter out;
  FUZZ_CHECK(columnar::u128_column_values_serialize(columnar::SpanU128Source(values), out));
  const obrinda::common::OwnedBytes bytes(out.take());
  auto addresses = columnar::u128_column_values_open_ip_addr(bytes);
  auto codes = columnar::u128_column_values_open_codes(bytes);
  FUZZ_CHECK(addresses && codes);
  const auto& reader = **addresses;
  FUZZ_CHECK(reader.num_values() == values.size());
  for (std::uint32_t r = 0; r < values.size(); ++r) {
    FUZZ_CHECK(columnar::ip_to_u128(reader.value_at(r)) == values[r]);
    FUZZ_CHECK((values[r] <= values[0]) == ((*codes)->value_at(r) <= (*codes)->value_at(0)));
  }
  if (values.empty()) return;
  const u128 bounds[] = {values[0], values[values.size() / 2], values.back(), values[0] - 1, values.back() + 1};
  for (u128 low : bounds) {
    for (u128 high : bounds) {
      std::vector<std::uint32_t> expected;
      for (std::uint32_t r = 0; r < values.size(); ++r) {
        if (low <= values[r] && values[r] <= high) expected.push_back(r);
      }
      std::vector<std::uint32_t> rows;
      reader.rows_for_value_range(columnar::ip_from_u128(low), columnar::ip_from_u128(high), 0,
                                  static_cast<std::uint32_t>(values.size()), rows);
      FUZZ_CHECK(rows == expected);
    }
  }
}

}  // namespace

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::vector<u128> value_sets[] = {
      {}, {10, 11, 12}, {10, 11, 12, 1000}, {0, ~u128{0}}, {u128{0xFFFF} << 32 | 0x0A000001, u128{1} << 100}};
  for (const auto& values : value_sets) {
    obrinda::common::VecWriter out;
    FUZZ_CHECK(out.write_byte(0));
    (void)columnar::u128_column_values_serialize(columnar::SpanU128Source(values), out);
    seeds.push_back(out.take());
  }
  seeds.push_back({1, 2, 0x10, 0, 0, 0, 0, 0, 0, 0x20, 7, 0x55, 3, 0x81, 4, 0x92, 5, 0x17, 1});
  return seeds;
}

// First byte: odd writes values made from the input, even opens the rest as stored values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  if (in.byte() % 2 == 1) {
    write_and_check(in);
    return 0;
  }
  const auto bytes = obrinda::common::OwnedBytes::copy_of(std::span<const std::uint8_t>(in.data(), in.remaining()));
  FuzzInput probes(data, size);
  open_arbitrary(bytes, probes);
  return 0;
}
