/*
 * Checks BitUnpacker against values kept in memory: they are packed, then read back singly, in
 * bulk or through a range filter, and compared with the originals or with the plain loop in scan.
 * The main filter tests call detail::rows_in_value_range with the vector paths off and, where the
 * processor has AVX2, on, so both must give the same rows. Fixed generator seeds repeat the same
 * inputs on each run.
 */
#include "obrinda/bitpacker/bit_unpacker.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/bitpacker/internal/cpu_features.hpp"
#include "obrinda/bitpacker/test_stream.hpp"

namespace obrinda::bitpacker {
namespace {

using testing::pack;
using testing::width_mask;

// Lists exactly the widths is_valid_width accepts, so a loop over them never stops the process in
// the constructor.
std::vector<std::uint8_t> all_widths() {
  std::vector<std::uint8_t> widths;
  for (unsigned w = 0; w <= 56; ++w) widths.push_back(static_cast<std::uint8_t>(w));
  widths.push_back(64);
  return widths;
}

// The mask keeps values below 2^width. They may then be packed at that width or a larger one.
std::vector<std::uint64_t> random_values(std::mt19937_64& rng, std::size_t n, unsigned width) {
  std::vector<std::uint64_t> values(n);
  for (auto& v : values) v = rng() & width_mask(width);
  return values;
}

TEST(BitUnpacker, EveryWidthReadsBackWhatWasPacked) {
  std::mt19937_64 rng(1);
  for (std::uint8_t width : all_widths()) {
    // One value of up to 56 bits takes at most 7 bytes, so n = 1 goes through the tail read except
    // at width 64. Eight values fill exactly width bytes, and 33 put one value past such a
    // boundary.
    for (std::size_t n : {1u, 7u, 8u, 33u, 200u}) {
      const auto values = random_values(rng, n, width);
      const auto bytes = pack(values, width);
      ASSERT_EQ(bytes.size(), packed_len(n, width));
      const BitUnpacker unpacker(width);
      for (std::uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(unpacker.get(i, bytes), values[i]) << "width " << int{width} << " index " << i;
      }
    }
  }
}

TEST(BitUnpacker, WidthZeroReadsZeroFromNoBytes) {
  const BitUnpacker unpacker(0);
  EXPECT_EQ(unpacker.get(0, {}), 0u);
  // Any index times width 0 is bit 0, and the tail read returns 0 before it touches the empty
  // span.
  EXPECT_EQ(unpacker.get(4000000000u, {}), 0u);
}

TEST(BitUnpacker, ValueStartingAtTheLastBitOfAByteFitsOneWindow) {
  // Width 55: value 1 starts at bit 55, bit 7 of byte 6.
  const std::vector<std::uint64_t> values = {0, width_mask(55), 0, 0};
  const auto bytes = pack(values, 55);
  const BitUnpacker unpacker(55);
  // The window from byte 6 has 64 bits; the value needs the 7 skipped ones plus its own 55, so 62.
  EXPECT_EQ(unpacker.get(1, bytes), width_mask(55));
  EXPECT_EQ(unpacker.get(2, bytes), 0u);
}

TEST(BitUnpacker, GetRangeMatchesSingleReads) {
  std::mt19937_64 rng(2);
  for (std::uint8_t width : all_widths()) {
    const std::size_t n = 300;
    const auto values = random_values(rng, n, width);
    const auto bytes = pack(values, width);
    const BitUnpacker unpacker(width);
    for (int round = 0; round < 20; ++round) {
      const auto first = static_cast<std::uint32_t>(rng() % n);
      // The length may be 0 and may reach exactly to the last value.
      const std::size_t len = rng() % (n - first + 1);
      // An entry that get_range leaves unwritten keeps 0xDEAD and fails the comparison, unless the
      // value happens to be the same.
      std::vector<std::uint64_t> out(len, 0xDEAD);
      unpacker.get_range(first, out, bytes);
      for (std::size_t i = 0; i < len; ++i) ASSERT_EQ(out[i], values[first + i]);
    }
  }
}

TEST(BitUnpackerDeathTest, RefusesWidthsFrom57To63) {
  // The message is matched as a regular expression, so its * and | are escaped.
  EXPECT_DEATH(BitUnpacker(57), "assertion failed: num_bits <= 7 \\* 8 \\|\\| num_bits == 64");
  EXPECT_DEATH(BitUnpacker(65), "num_bits <= 7");
  EXPECT_TRUE(BitUnpacker::is_valid_width(56));
  EXPECT_TRUE(BitUnpacker::is_valid_width(64));
  EXPECT_FALSE(BitUnpacker::is_valid_width(63));
}

// The rows a one-by-one scan returns.
std::vector<std::uint32_t> scan(const std::vector<std::uint64_t>& values, std::uint64_t low,
                                std::uint64_t high, std::uint32_t start, std::uint32_t end) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = start; r < end; ++r) {
    // Two plain comparisons, unlike the wrapping test (v - low) <= high - low used for widths
    // above 32, so the expected rows do not depend on that arithmetic.
    if (low <= values[r] && values[r] <= high) rows.push_back(r);
  }
  return rows;
}

// The AVX2 kernels may run only where the processor has AVX2; elsewhere just the scalar form is
// tested.
std::vector<bool> simd_modes() {
  if (has_avx2()) return {false, true};
  return {false};
}

TEST(RowsInValueRange, MatchesAScanForEveryWidthWithAndWithoutVectors) {
  std::mt19937_64 rng(3);
  for (std::uint8_t width : all_widths()) {
    // For widths above 32 the filter decodes at most 256 values at a time, so 700 rows let long
    // ranges take several rounds.
    const std::uint32_t n = 700;
    // Small values make ranges select a fair share of the rows.
    const unsigned value_bits = width > 4 && rng() % 2 ? 4 : width;
    auto values = random_values(rng, n, value_bits);
    const auto bytes = pack(values, width);
    const BitUnpacker unpacker(width);
    for (int round = 0; round < 40; ++round) {
      std::uint32_t start = static_cast<std::uint32_t>(rng() % n);
      // A start on a multiple of 8 makes the head of the narrow decode a full 8 values, not 0.
      if (round % 4 == 0) start &= ~7u;
      // Every third round takes at most 39 rows, where often no block of 32 fits after the head
      // and single reads decode everything.
      const std::uint32_t len = round % 3 == 0 ? static_cast<std::uint32_t>(rng() % 40)
                                               : static_cast<std::uint32_t>(rng() % (n - start + 1));
      const std::uint32_t end = std::min(n, start + len);
      std::uint64_t low = rng() & width_mask(value_bits);
      std::uint64_t high = rng() & width_mask(value_bits);
      // Every fifth round keeps the bounds as drawn, so low may exceed high and must then select
      // nothing.
      if (low > high && round % 5 != 0) std::swap(low, high);
      const auto expected = scan(values, low, high, start, end);
      for (bool simd : simd_modes()) {
        // The old entries must be replaced, not appended to.
        std::vector<std::uint32_t> rows = {99, 98, 97};
        detail::rows_in_value_range(unpacker, simd, low, high, start, end, bytes, rows);
        ASSERT_EQ(rows, expected) << "width " << int{width} << " start " << start << " end " << end
                                  << " simd " << simd;
      }
    }
  }
}

TEST(RowsInValueRange, Bounds) {
  const std::vector<std::uint64_t> values = {5, 0, 7, 3, 0xFFFFFFFF, 2, 6, 1, 4, 0};
  const auto bytes = pack(values, 32);
  const BitUnpacker unpacker(32);
  for (bool simd : simd_modes()) {
    std::vector<std::uint32_t> rows = {1, 2, 3};
    // end <= start empties a list that held earlier results.
    detail::rows_in_value_range(unpacker, simd, 0, 10, 5, 5, bytes, rows);
    EXPECT_TRUE(rows.empty());
    rows = {1};
    detail::rows_in_value_range(unpacker, simd, 7, 3, 0, 10, bytes, rows);
    EXPECT_TRUE(rows.empty());
    // A low bound of 2^32 selects nothing and never touches the data.
    rows = {1};
    detail::rows_in_value_range(unpacker, simd, 1ull << 32, ~0ull, 100, 4000000, {}, rows);
    EXPECT_TRUE(rows.empty());
    // A high bound above 32 bits acts as 2^32 - 1.
    detail::rows_in_value_range(unpacker, simd, 7, ~0ull, 0, 10, bytes, rows);
    // Row 2 holds 7 and row 4 holds 0xFFFFFFFF, the largest 32-bit value; row 6 holds 6 and stays
    // out.
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{2, 4}));
  }
}

TEST(RowsInValueRange, WidthZeroSelectsAllRowsOrNone) {
  const BitUnpacker unpacker(0);
  std::vector<std::uint32_t> rows;
  // Each row of a width-0 stream reads as 0, so a range from 0 takes all 50 and a range from 1
  // takes none. The length check passes on empty data because the packed length is 0.
  unpacker.rows_in_value_range(0, 3, 10, 60, {}, rows);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front(), 10u);
  EXPECT_EQ(rows.back(), 59u);
  unpacker.rows_in_value_range(1, 3, 10, 60, {}, rows);
  EXPECT_TRUE(rows.empty());
}

TEST(RowsInValueRangeDeathTest, StopsWhenTheDataIsTooShort) {
  const auto bytes = pack({1, 2, 3}, 8);
  const BitUnpacker unpacker(8);
  std::vector<std::uint32_t> rows;
  // Rows 0 to 3 need 4 bytes at width 8, and the stream has 3.
  EXPECT_DEATH(unpacker.rows_in_value_range(0, 9, 0, 4, bytes, rows),
               "Requested index is out of bounds\\.");
}

}  // namespace
}  // namespace obrinda::bitpacker
