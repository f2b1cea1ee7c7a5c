/*
 * Checks that folding values one by one gives the right statistics, that these serialize to the
 * expected VInt bytes, and that reading restores them or fails with the right message. Values pass
 * through a fresh collector per call, and the result goes out through a writer and back through a
 * cursor. Expected bytes are spelled in hex, where a set top bit marks the last byte of a VInt.
 */
#include "obrinda/columnar/column_values/internal/column_stats.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/columnar/column_values/test_support.hpp"

namespace obrinda::columnar {
namespace {

using testing::hex;

ColumnStats collect(std::span<const std::uint64_t> values) {
  ColumnStatsCollector collector;
  for (std::uint64_t v : values) collector.collect(v);
  return collector.stats();
}

std::string serialized(const ColumnStats& stats) {
  common::VecWriter out;
  EXPECT_TRUE(column_stats_serialize(stats, out));
  // The length function is a separate computation that size estimates rely on, so it is checked
  // against the bytes really written.
  EXPECT_EQ(out.bytes().size(), column_stats_serialized_len(stats));
  return hex(out.bytes());
}

TEST(ColumnStats, CollectsMinMaxGcdAndCount) {
  const std::uint64_t values[] = {7, 5, 3, 1};
  EXPECT_EQ(collect(values), (ColumnStats{1, 7, 2, 4}));
  // The distances from the first value are 6 and 15, so the gcd is 3 although 10, 16 and 25 share
  // no factor.
  const std::uint64_t coprime[] = {10, 16, 25};
  EXPECT_EQ(collect(coprime).gcd, 3u);
  const std::uint64_t with_one[] = {100, 101, 300};
  EXPECT_EQ(collect(with_one).gcd, 1u);
}

TEST(ColumnStats, EmptyColumn) {
  const ColumnStats stats = collect({});
  EXPECT_EQ(stats, (ColumnStats{0, 0, 1, 0}));
  EXPECT_EQ(serialized(stats), "80 81 80 80");
}

TEST(ColumnStats, EqualValuesHaveGcdOne) {
  const std::vector<std::uint64_t> values(1000, 42);
  const ColumnStats stats = collect(values);
  EXPECT_EQ(stats, (ColumnStats{42, 42, 1, 1000}));
  EXPECT_EQ(stats.amplitude(), 0u);
}

TEST(ColumnStats, StepsOfTenSerializeAsMinGcdAmplitudeRows) {
  std::vector<std::uint64_t> values;
  // Yields 5110 / 10 + 1 = 512 values, so the amplitude is 511.
  for (std::uint64_t v = 0; v <= 5110; v += 10) values.push_back(v);
  const ColumnStats stats = collect(values);
  // 511 is 3 * 128 + 127 and goes out low seven bits first, as 7F 83.
  EXPECT_EQ(stats, (ColumnStats{0, 5110, 10, 512}));
  // VInts 0, 10, 511, 512.
  EXPECT_EQ(serialized(stats), "80 8A 7F 83 00 84");
}

TEST(ColumnStats, ReadsBackWhatWasWritten) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint64_t> values(1 + rng() % 20);
    const std::uint64_t base = rng() >> (rng() % 64);
    const std::uint64_t step = 1 + (rng() >> (rng() % 63 + 1));
    for (auto& v : values) v = base + step * (rng() % 1000);
    const ColumnStats stats = collect(values);
    common::VecWriter out;
    ASSERT_TRUE(column_stats_serialize(stats, out));
    // A trailing byte outside the statistics must stay in the cursor, which shows that reading
    // stops after the fourth VInt.
    out.bytes().push_back(0xAB);
    common::ByteCursor cursor = out.bytes();
    auto read = column_stats_read(cursor);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, stats);
    EXPECT_EQ(cursor.size(), 1u);
  }
}

TEST(ColumnStats, ReadErrors) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      // A gcd of 0 fails before the remaining VInts are read.
      {{0x80, 0x80}, "GCD of 0 is forbidden"},
      {{}, "Reach end of buffer while reading VInt"},
      {{0x80, 0x81, 0x80}, "Reach end of buffer while reading VInt"},
      {{0x80, 0x81, 0x80, 0x05}, "Reach end of buffer while reading VInt"},
  };
  for (const Case& c : cases) {
    common::ByteCursor cursor = c.bytes;
    auto read = column_stats_read(cursor);
    ASSERT_FALSE(read.has_value()) << hex(c.bytes);
    EXPECT_EQ(read.error().kind, common::IoErrorKind::kInvalidData);
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace
}  // namespace obrinda::columnar
