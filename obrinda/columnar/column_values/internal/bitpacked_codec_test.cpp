/*
 * Tests the bitpacked codec through whole columns: write_column produces the bytes, open_body
 * strips the codec byte and opens the rest, and the tests then read values, search ranges or
 * compare sizes. The value sets are chosen to fix the minimum, gcd and amplitude, since those
 * decide the packed width. The last test shortens the data to see open refuse it.
 */
#include "obrinda/columnar/column_values/internal/bitpacked_codec.hpp"

#include <gtest/gtest.h>

#include "obrinda/columnar/column_values/test_support.hpp"

namespace obrinda::columnar {
namespace {

using testing::hex;
using testing::write_column;

BitpackedCodec open_body(const common::OwnedBytes& column) {
  EXPECT_EQ(column[0], 0);
  auto codec = BitpackedCodec::open(*column.slice(1, column.size()));
  EXPECT_TRUE(codec.has_value());
  return std::move(*codec);
}

std::vector<std::uint32_t> rows_in(const BitpackedCodec& codec, std::uint64_t lo, std::uint64_t hi,
                                   std::uint32_t first = 0, std::uint32_t end = 1000) {
  // The leftover 77 shows that the call replaces the vector's contents even when nothing matches.
  // The default `end` of 1000 lies past the rows of the columns searched here, so clamping is
  // exercised too.
  std::vector<std::uint32_t> rows = {77};
  codec.rows_for_stored_range(lo, hi, first, end, rows);
  return rows;
}

TEST(BitpackedCodec, TensAreStoredAsTwoBitQuotients) {
  const std::uint64_t values[] = {10, 20, 30};
  const auto column = write_column(values, U64CodecKind::kBitpacked);
  // Codec byte, VInts 10, 10, 2, 3, then 0, 1, 2 in two bits each.
  EXPECT_EQ(hex(column.span()), "00 8A 8A 82 83 24");
  const BitpackedCodec codec = open_body(column);
  EXPECT_EQ(codec.num_bits(), 2);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(codec.stored(i), values[i]);

  const ColumnStats stats{10, 30, 10, 3};
  EXPECT_EQ(BitpackedEstimator().estimate(stats), column_stats_serialized_len(stats) + 1);
}

TEST(BitpackedCodec, RangesBecomePackedValueBounds) {
  const std::uint64_t values[] = {10, 20, 30};
  const BitpackedCodec codec = open_body(write_column(values, U64CodecKind::kBitpacked));
  EXPECT_EQ(rows_in(codec, 15, 25), std::vector<std::uint32_t>{1});
  EXPECT_EQ(rows_in(codec, 10, 30), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(rows_in(codec, 0, 5).empty());
  EXPECT_TRUE(rows_in(codec, 35, 40).empty());
  EXPECT_TRUE(rows_in(codec, 25, 15).empty());
  // Offsets 11 and 19 round inwards to quotients 2 and 1, so the bounds cross and no row may
  // match.
  EXPECT_TRUE(rows_in(codec, 21, 29).empty());
  // Row ranges past the rows are clamped.
  EXPECT_EQ(rows_in(codec, 0, 100, 1, 4000000), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(rows_in(codec, 0, 100, 2000, 4000000).empty());
}

TEST(BitpackedCodec, EqualValuesTakeNoData) {
  const std::vector<std::uint64_t> values(50, 1234);
  const auto column = write_column(values, U64CodecKind::kBitpacked);
  const BitpackedCodec codec = open_body(column);
  EXPECT_EQ(codec.num_bits(), 0);
  EXPECT_EQ(column.size(), 1 + column_stats_serialized_len(codec.stats()));
  EXPECT_EQ(codec.stored(49), 1234u);
  EXPECT_EQ(rows_in(codec, 1234, 1234, 10, 20).size(), 10u);
  // 1235 is one above the minimum, so its quotient bound is at least 1, while a zero-width column
  // holds only quotient 0.
  EXPECT_TRUE(rows_in(codec, 1235, 2000).empty());
}

TEST(BitpackedCodec, WidthFollowsTheAmplitude) {
  struct Case {
    std::uint64_t amplitude;
    std::uint8_t width;
  };
  // An amplitude of 2^56 would need 57 bits, and the width goes straight to 64. The value 1 keeps
  // the gcd at 1; without it the amplitude itself would be the gcd and one bit would do.
  for (const Case& c : {Case{(1ull << 56) - 1, 56}, Case{1ull << 56, 64}, Case{~0ull, 64}}) {
    const std::uint64_t values[] = {0, c.amplitude, 1};  // gcd 1
    const BitpackedCodec codec = open_body(write_column(values, U64CodecKind::kBitpacked));
    EXPECT_EQ(codec.num_bits(), c.width);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(codec.stored(i), values[i]);
  }
}

TEST(BitpackedCodec, HundredValuesOfThirteenBits) {
  std::vector<std::uint64_t> values(100);
  for (std::size_t i = 0; i < 100; ++i) values[i] = (i * 7919) % 8192;
  // Pinning 0 and 8191 fixes the amplitude at 2^13 - 1, hence 13 bits. 100 * 13 = 1,300 bits round
  // up to 163 bytes.
  values[0] = 0;
  values[1] = 8191;
  values[2] = 1;  // gcd 1
  const auto column = write_column(values, U64CodecKind::kBitpacked);
  const BitpackedCodec codec = open_body(column);
  EXPECT_EQ(codec.num_bits(), 13);
  EXPECT_EQ(column.size() - 1 - column_stats_serialized_len(codec.stats()), 163u);
}

TEST(BitpackedCodec, RefusesDataShorterThanItsRows) {
  const std::uint64_t values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto column = write_column(values, U64CodecKind::kBitpacked);
  // Amplitude 8 needs 4 bits, so nine values take 36 bits, or 5 bytes. The slice drops the codec
  // byte in front and the last data byte, leaving 4.
  auto body = *column.slice(1, column.size() - 1);
  auto opened = BitpackedCodec::open(body);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, common::IoErrorKind::kInvalidData);
  EXPECT_EQ(opened.error().message, "Corrupted column values: bitpacked data shorter than its rows");
}

}  // namespace
}  // namespace obrinda::columnar
