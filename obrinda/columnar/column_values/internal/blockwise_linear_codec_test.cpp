/*
 * Pins the byte layout and the read-back of the blockwise-linear codec, and the size its estimator
 * predicts. Columns are written with this codec forced, opened behind the codec byte, and their
 * lines, residual widths and rows are compared with values worked out by hand. A body runs as
 * statistics, residual data, one meta per block of 512 rows and a four-byte meta length. The
 * corruption test therefore edits it from the back, where the offsets are fixed.
 */
#include "obrinda/columnar/column_values/internal/blockwise_linear_codec.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/columnar/column_values/test_support.hpp"

namespace obrinda::columnar {
namespace {

using testing::hex;
using testing::write_column;

// The codec byte has to be 2 and is cut off here, since the codec opens only the body. Some
// callers pass a temporary column and read the codec afterwards, so the codec must keep the bytes
// alive itself.
BlockwiseLinearCodec open_column(const common::OwnedBytes& column) {
  EXPECT_EQ(column[0], 2);
  auto codec = BlockwiseLinearCodec::open(*column.slice(1, column.size()));
  EXPECT_TRUE(codec.has_value()) << (codec ? "" : codec.error().message);
  return std::move(*codec);
}

// Keeps the order the estimator needs: all values, then finalize, then estimate. The statistics
// are gathered beside it because the gcd is settled only after the last value.
std::uint64_t estimate(std::span<const std::uint64_t> values) {
  ColumnStatsCollector collector;
  for (std::uint64_t v : values) collector.collect(v);
  BlockwiseLinearEstimator estimator;
  estimator.collect(values);
  estimator.finalize();
  return *estimator.estimate(collector.stats());
}

TEST(BlockwiseLinearCodec, FallingOddNumbers) {
  const std::uint64_t values[] = {7, 5, 3, 1};
  const auto column = write_column(values, U64CodecKind::kBlockwiseLinear);
  const BlockwiseLinearCodec codec = open_column(column);
  EXPECT_EQ(codec.stats(), (ColumnStats{1, 7, 2, 4}));
  ASSERT_EQ(codec.blocks().size(), 1u);
  const BlockwiseLinearBlock& block = codec.blocks()[0];
  // With minimum 1 and gcd 2 the rows become 3, 2, 1, 0. Read as a signed number the slope is
  // -(2^32 + 1), a fall of slightly more than 1 per row in 32.32 fixed point. Rounded down, the
  // line gives 3, 1, 0, -1, which leaves no negative residual.
  EXPECT_EQ(block.line.slope, 0xFFFFFFFEFFFFFFFFull);
  EXPECT_EQ(block.line.intercept, 3u);
  EXPECT_EQ(block.unpacker.width(), 1);
  // Residuals 0, 1, 1, 1 in one bit each: 0b1110.
  const std::string body = hex(column.span().subspan(1));
  // Fifteen characters are five bytes: minimum 1, gcd 2, amplitude 3 and 4 rows as VInts, whose
  // last byte has bit 7 set, then the packed residuals.
  EXPECT_EQ(body.substr(0, 15), "81 82 83 84 0E ");
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(codec.stored(i), values[i]);
}

TEST(BlockwiseLinearCodec, SingleValue) {
  const std::uint64_t values[] = {1000};
  const auto column = write_column(values, U64CodecKind::kBlockwiseLinear);
  // Statistics 1000, 1, 0, 1; no residual data; meta 80 80 00; meta length 3.
  EXPECT_EQ(hex(column.span()), "02 68 87 81 80 81 80 80 00 03 00 00 00");
  EXPECT_EQ(open_column(column).stored(0), 1000u);
}

TEST(BlockwiseLinearCodec, StepsOfTenNeedNoResidualBits) {
  std::vector<std::uint64_t> values;
  // 0 to 5110 is 512 rows, exactly one full block. Divided by gcd 10, row i holds i, so a slope of
  // 1 (2^32 in fixed point) meets each value.
  for (std::uint64_t v = 0; v <= 5110; v += 10) values.push_back(v);
  const BlockwiseLinearCodec codec = open_column(write_column(values, U64CodecKind::kBlockwiseLinear));
  EXPECT_EQ(codec.stats().gcd, 10u);
  ASSERT_EQ(codec.blocks().size(), 1u);
  EXPECT_EQ(codec.blocks()[0].line, (Line{std::uint64_t{1} << 32, 0}));
  EXPECT_EQ(codec.blocks()[0].unpacker.width(), 0);
  for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(codec.stored(i), values[i]);
}

TEST(BlockwiseLinearCodec, BlocksOf512) {
  for (std::size_t n : {511u, 512u, 513u, 1024u, 1500u}) {
    std::vector<std::uint64_t> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = 3 * i + (i * i) % 17;
    const BlockwiseLinearCodec codec = open_column(write_column(values, U64CodecKind::kBlockwiseLinear));
    EXPECT_EQ(codec.blocks().size(), (n + 511) / 512);
    std::uint64_t start = 0;
    for (const auto& block : codec.blocks()) {
      EXPECT_EQ(block.data_start, start);
      // 512 residuals of w bits take 512 * w / 8 = 64 * w bytes. A shorter last block does not
      // matter, as no start is compared after it.
      start += 64 * block.unpacker.width();
    }
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(codec.stored(i), values[i]) << n << " " << i;
  }
}

TEST(BlockwiseLinearCodec, WidthJumpsFrom56To64) {
  // 2^56 - 1 still fits 56 bits; 2^56 needs 57, which is rounded up to a full 64.
  for (const auto& [largest, width] : {std::pair{(1ull << 56) - 1, 56}, std::pair{1ull << 56, 64}}) {
    // 0 and 1 fix gcd 1; the line through first and last value is flat.
    const std::uint64_t values[] = {0, largest, 1, 0};
    const BlockwiseLinearCodec codec = open_column(write_column(values, U64CodecKind::kBlockwiseLinear));
    EXPECT_EQ(codec.blocks()[0].unpacker.width(), width);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(codec.stored(i), values[i]);
  }
}

TEST(BlockwiseLinearEstimator, DeductsTheGcdBits) {
  // Statistics 4 bytes, one meta (slope 2^33: 5 bytes, intercept 1, width 1), no residuals,
  // 4 bytes meta length, minus floor(8 * log2(2) / 8) = 1.
  std::vector<std::uint64_t> evens;
  for (std::uint64_t v = 0; v < 16; v += 2) evens.push_back(v);
  // The statistics are 0, gcd 2, amplitude 7 and 8 rows, one byte each. The line is fitted to the
  // undivided values, two per row, so the gcd is credited afterwards as one bit for each of the 8
  // rows.
  EXPECT_EQ(estimate(evens), 4u + 7 + 4 - 1);
  // gcd 1024 and 1000 rows deduct 1250 bytes, more than the body: the estimate stops at 0.
  std::vector<std::uint64_t> steps;
  for (std::uint64_t i = 0; i < 1000; ++i) steps.push_back(1024 * i);
  EXPECT_EQ(estimate(steps), 0u);
  // gcd 1: no deduction; the column written takes exactly the estimate.
  std::vector<std::uint64_t> ramp;
  for (std::uint64_t i = 0; i < 1200; ++i) ramp.push_back(5 * i + i % 3);
  EXPECT_EQ(write_column(ramp, U64CodecKind::kBlockwiseLinear).size(), 1 + estimate(ramp));
}

TEST(BlockwiseLinearCodec, RowsForValueRangeScansTheRows) {
  std::vector<std::uint64_t> values(1100);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = (i * 37) % 101;
  const BlockwiseLinearCodec codec = open_column(write_column(values, U64CodecKind::kBlockwiseLinear));
  std::vector<std::uint32_t> rows;
  // Both value bounds are inclusive. The end 5000 lies beyond the 1100 rows, so the scan has to
  // stop at the last row.
  codec.rows_for_stored_range(10, 20, 500, 5000, rows);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 500; i < values.size(); ++i) {
    if (values[i] >= 10 && values[i] <= 20) expected.push_back(i);
  }
  EXPECT_EQ(rows, expected);
}

TEST(BlockwiseLinearCodec, RefusesCorruptedBodies) {
  std::vector<std::uint64_t> values(600);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i * i;
  const auto column = write_column(values, U64CodecKind::kBlockwiseLinear);
  const std::vector<std::uint8_t> body(column.span().begin() + 1, column.span().end());
  // The amplitude 599 * 599 = 358801 lies between 2^14 and 2^21 and so takes three VInt bytes.
  const std::size_t stats_len = 1 + 1 + 3 + 2;  // VInts 0, 1, 359001, 600
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  auto with = [&](auto change) {
    std::vector<std::uint8_t> copy = body;
    change(copy);
    return copy;
  };
  // The low byte holds the whole length: two metas of at most two ten-byte VInts and a width byte
  // stay within 42 bytes.
  const std::uint32_t meta_len = body[body.size() - 4];
  const std::size_t metas_at = body.size() - 4 - meta_len;
  // Counted from the end, size - 5 is the width byte of the last block and size - 4 the low byte
  // of the meta length. Width 64 would need 88 rows * 8 = 704 bytes for the second block.
  const Case cases[] = {
      {"no footer", std::vector<std::uint8_t>(body.begin(), body.begin() + stats_len + 3),
       "Corrupted column values: blockwise-linear body has no meta length"},
      {"meta length too large", with([](auto& b) { b[b.size() - 2] = 0x7F; }),
       "Corrupted column values: blockwise-linear meta length beyond the body"},
      {"width 60", with([&](auto& b) { b[b.size() - 5] = 60; }),
       "Corrupted column values: blockwise-linear residual width out of range"},
      {"wider than the data", with([&](auto& b) { b[b.size() - 5] = 64; }),
       "Corrupted column values: blockwise-linear block beyond the data"},
      {"truncated metas", with([&](auto& b) { b[b.size() - 4] = 2; }),
       "Reach end of buffer while reading VInt"},
      {"missing width byte", with([&](auto& b) {
         // The metas of the second block lose their width byte.
         b.erase(b.end() - 5);
         // The length shrinks together with the metas, so their start stays in place and parsing
         // runs up to the missing byte.
         b[b.size() - 4] = static_cast<std::uint8_t>(meta_len - 1);
       }),
       "failed to fill whole buffer"},
  };
  ASSERT_GT(metas_at, stats_len);
  for (const Case& c : cases) {
    auto opened = BlockwiseLinearCodec::open(common::OwnedBytes(c.bytes));
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace obrinda::columnar
