/*
 * Checks the linear codec from both ends: the size its estimator predicts and the values its
 * reader returns. A test either feeds an estimator by hand or writes a whole column with
 * write_column, then drops the leading codec byte and opens the rest with LinearCodec. The error
 * test starts from a valid body and shortens it or changes its width byte.
 */
#include "obrinda/columnar/column_values/internal/linear_codec.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/columnar/column_values/test_support.hpp"

namespace obrinda::columnar {
namespace {

using testing::write_column;

// Feeds the statistics value by value and the estimator in one batch. finalize comes after the
// values and before the estimate; an empty result means the codec gives no size for this column.
std::optional<std::uint64_t> estimate(std::span<const std::uint64_t> values, LinearEstimator& estimator) {
  ColumnStatsCollector collector;
  for (std::uint64_t v : values) collector.collect(v);
  estimator.collect(values);
  estimator.finalize();
  return estimator.estimate(collector.stats());
}

TEST(LinearEstimator, NeedsAtLeast512Values) {
  const std::vector<std::uint64_t> values(511, 3);
  LinearEstimator estimator;
  EXPECT_FALSE(estimate(values, estimator).has_value());
  const std::vector<std::uint64_t> enough(512, 3);
  LinearEstimator second;
  EXPECT_TRUE(estimate(enough, second).has_value());
}

TEST(LinearEstimator, EqualValuesNeedNoResidualBits) {
  const std::vector<std::uint64_t> values(1000, 77);
  LinearEstimator estimator;
  const auto estimated = estimate(values, estimator);
  const ColumnStats stats{77, 77, 1, 1000};
  // Slope 0 and intercept 77: one byte each.
  EXPECT_EQ(estimated, column_stats_serialized_len(stats) + 1 + 1 + 1);

  const auto column = write_column(values, U64CodecKind::kLinear);
  auto codec = LinearCodec::open(*column.slice(1, column.size()));
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->num_bits(), 0);
  // The estimate covers the body only, so the codec byte in front accounts for the extra 1.
  EXPECT_EQ(column.size(), 1 + *estimated);
  EXPECT_EQ(codec->stored(999), 77u);
}

TEST(LinearCodec, FallingValuesReadBackExactly) {
  std::mt19937_64 rng(21);
  std::vector<std::uint64_t> values(3000);
  // Each row falls by 317 with noise of 0 to 49. The last row is still above 999,000,000, so the
  // unsigned subtraction never wraps.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1'000'000'000 - 317 * i + rng() % 50;
  const auto column = write_column(values, U64CodecKind::kLinear);
  ASSERT_EQ(column[0], 1);
  auto codec = LinearCodec::open(*column.slice(1, column.size()));
  ASSERT_TRUE(codec.has_value());
  EXPECT_GE(codec->line().slope, std::uint64_t{1} << 63);  // negative
  EXPECT_LE(codec->num_bits(), 12);  // the line comes from the first 512 values only
  for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(codec->stored(i), values[i]);
}

TEST(LinearCodec, OpenErrors) {
  const std::vector<std::uint64_t> values(600, 5);
  const auto column = write_column(values, U64CodecKind::kLinear);
  // Statistics, slope and intercept, but no width byte.
  auto no_width = LinearCodec::open(*column.slice(1, column.size() - 1));
  ASSERT_FALSE(no_width.has_value());
  EXPECT_EQ(no_width.error().kind, common::IoErrorKind::kUnexpectedEof);
  EXPECT_EQ(no_width.error().message, "failed to fill whole buffer");

  const std::span<const std::uint8_t> body = column.span().subspan(1);
  std::vector<std::uint8_t> bad(body.begin(), body.end());
  ASSERT_FALSE(bad.empty());
  // Equal values leave no residual bytes, so the width is the last byte of the body and can be
  // overwritten in place.
  const std::size_t width_at = bad.size() - 1;
  bad[width_at] = 57;
  auto bad_width = LinearCodec::open(common::OwnedBytes(bad));
  ASSERT_FALSE(bad_width.has_value());
  EXPECT_EQ(bad_width.error().kind, common::IoErrorKind::kInvalidData);

  bad[width_at] = 8;  // 600 residuals of 8 bits that are not there
  auto short_data = LinearCodec::open(common::OwnedBytes(bad));
  ASSERT_FALSE(short_data.has_value());
  EXPECT_EQ(short_data.error().message, "Corrupted column values: linear data shorter than its rows");
}

}  // namespace
}  // namespace obrinda::columnar
