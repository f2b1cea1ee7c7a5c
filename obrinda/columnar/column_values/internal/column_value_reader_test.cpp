/*
 * Runs the same reads against readers of three codecs and one built directly from the vector, and
 * compares the answers with the source values. Codec columns are written to bytes and opened
 * again, so a mismatch can come from the writing or the reading side. Further tests open columns
 * as signed, date, bool and double values to check that bounds and extremes are translated between
 * typed and stored form. Openers are dereferenced without a check, so inputs must be ones that
 * open.
 */
#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/columnar/column_values/internal/column_values_open.hpp"
#include "obrinda/columnar/column_values/test_support.hpp"
#include "obrinda/columnar/column_values/internal/vec_column.hpp"

namespace obrinda::columnar {
namespace {

using testing::write_column;

// Values rise by about 17 per row with a remainder of 0 to 22 on top (1000, 1018, 1038, ...), so
// they lie near a line but not on it. They never fall or repeat.
std::vector<std::uint64_t> sample_values(std::size_t n) {
  std::vector<std::uint64_t> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = 1000 + 17 * i + (i * i) % 23;
  return values;
}

// A reader of each codec over the same values.
std::vector<ColumnValues<std::uint64_t>> readers_of(const std::vector<std::uint64_t>& values) {
  std::vector<ColumnValues<std::uint64_t>> readers;
  for (U64CodecKind kind : {U64CodecKind::kBitpacked, U64CodecKind::kLinear,
                            U64CodecKind::kBlockwiseLinear}) {
    // LinearEstimator fits no line below 512 values, so lists passed here must be at least that
    // long; the tests use 600, 1100 and 1300.
    readers.push_back(*column_values_open_u64(write_column(values, kind)));
  }
  readers.push_back(std::make_shared<const VecColumn>(values));
  return readers;
}

TEST(ValuesAt, EqualsValueAtForEveryListLength) {
  const auto values = sample_values(600);
  std::mt19937 rng(41);
  for (const auto& reader : readers_of(values)) {
    // The batch read takes four positions at a time and then a tail: 0 to 3 use the tail alone, 4
    // and 8 the blocks alone, 5 and 13 blocks plus a tail of one.
    for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 13u}) {
      std::vector<std::uint32_t> positions(len);
      for (auto& p : positions) p = rng() % 600;  // unordered, repeats allowed
      // Forces a repeated position, which random picks from 600 rows would seldom give.
      if (len >= 2) positions[1] = positions[0];
      std::vector<std::uint64_t> out(len, 0);
      std::vector<std::optional<std::uint64_t>> optional_out(len);
      reader->values_at(positions, out);
      reader->optional_values_at(positions, optional_out);
      for (std::size_t i = 0; i < len; ++i) {
        EXPECT_EQ(out[i], values[positions[i]]);
        ASSERT_TRUE(optional_out[i].has_value());
        EXPECT_EQ(*optional_out[i], values[positions[i]]);
      }
    }
  }
}

TEST(ValuesAtDeathTest, ListsOfDifferentLengthsStop) {
  const auto reader = *column_values_open_u64(write_column(sample_values(10), U64CodecKind::kBitpacked));
  const std::uint32_t positions[3] = {0, 1, 2};
  std::uint64_t out[4];
  std::optional<std::uint64_t> optional_out[4];
  // The expected text is a regular expression, hence the escaped parentheses. The arrays can stay
  // uninitialised because the lengths are compared before any element is touched.
  EXPECT_DEATH(reader->values_at(positions, out), "assertion failed: indexes.len\\(\\) == output.len\\(\\)");
  EXPECT_DEATH(reader->optional_values_at(positions, optional_out), "indexes.len\\(\\) == output.len\\(\\)");
}

TEST(OptionalValuesAt, FalseBoolsArePresent) {
  const std::vector<std::uint64_t> falses(20, 0);
  const auto reader = *column_values_open_bool(write_column(falses, kValueCodecs));
  const std::uint32_t positions[] = {0, 5, 19};
  std::optional<bool> out[3];
  reader->optional_values_at(positions, out);
  // Comparing with an engaged optional tells a present false from an absent value, which a plain
  // truth test would confuse.
  for (const auto& v : out) EXPECT_EQ(v, std::optional<bool>(false));
}

TEST(Iterate, YieldsEveryValueAndSkips) {
  const auto values = sample_values(1100);
  for (const auto& reader : readers_of(values)) {
    auto all = reader->iterate();
    EXPECT_EQ(all->remaining(), 1100u);
    for (std::uint64_t v : values) ASSERT_EQ(all->next(), std::optional<std::uint64_t>(v));
    EXPECT_FALSE(all->next().has_value());

    auto skipping = reader->iterate();
    // A result of 0 means that the full 600 were skipped, so the next value is the one at position
    // 600.
    EXPECT_EQ(skipping->skip(600), 0u);
    EXPECT_EQ(skipping->remaining(), 500u);
    EXPECT_EQ(skipping->next(), std::optional<std::uint64_t>(values[600]));
    // After 600 skipped and one read, 499 values are left; skipping 1000 uses them up and reports
    // the other 501.
    EXPECT_EQ(skipping->skip(1000), 501u);
    EXPECT_FALSE(skipping->next().has_value());
  }
  const auto empty = *column_values_open_u64(write_column({}, kValueCodecs));
  auto none = empty->iterate();
  EXPECT_EQ(none->remaining(), 0u);
  EXPECT_FALSE(none->next().has_value());
  EXPECT_EQ(empty->iterate()->skip(3), 3u);
}

TEST(ValuesInRange, EqualsValueAtFromAnyStart) {
  const auto values = sample_values(1300);
  for (const auto& reader : readers_of(values)) {
    for (std::uint32_t first : {0u, 1u, 7u, 500u, 511u, 512u, 1299u}) {
      // The length is cut so that first + size stays within the 1300 values, as values_in_range
      // requires; from 1299 one value is read.
      std::vector<std::uint64_t> out(std::min<std::size_t>(300, 1300 - first));
      reader->values_in_range(first, out);
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], values[first + i]);
    }
  }
}

TEST(RowsForValueRange, EveryCodecSelectsTheSameRows) {
  const auto values = sample_values(1300);
  // Besides an ordinary range, the cases cover an end past the last row, low above high, a range
  // below the minimum of 1000, a single matching value, and a start after the end. Of these, low
  // above high, the range below the minimum and the late start select nothing.
  for (const auto& [low, high, first, end] :
       {std::tuple{2000ull, 9000ull, 0u, 1300u}, std::tuple{0ull, ~0ull, 100u, 5000u},
        std::tuple{5000ull, 4000ull, 0u, 1300u}, std::tuple{0ull, 999ull, 0u, 1300u},
        std::tuple{1000ull, 1000ull, 0u, 10u}, std::tuple{3000ull, 3100ull, 1200u, 100u}}) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p = first; p < std::min(end, 1300u); ++p) {
      if (low <= values[p] && values[p] <= high) expected.push_back(p);
    }
    for (const auto& reader : readers_of(values)) {
      std::vector<std::uint32_t> rows;
      reader->rows_for_value_range(low, high, first, end, rows);
      EXPECT_EQ(rows, expected) << low << ".." << high;
    }
  }
}

TEST(TypedReaders, MapBoundsToStoredForm) {
  const std::int64_t signed_values[] = {-5, 5, -100, 3, 0, 6};
  std::vector<std::uint64_t> stored;
  for (std::int64_t v : signed_values) stored.push_back(to_stored(v));
  const auto column = write_column(stored, kValueCodecs);
  const auto i64 = *column_values_open_i64(column);
  // The same bytes open as dates too, since the value type is chosen by the opener and not
  // recorded in the column.
  const auto dates = *column_values_open_datetime(column);
  std::vector<std::uint32_t> rows;
  // Both bounds are inclusive, so -5 and 5 are selected while -100 and 6 are not.
  i64->rows_for_value_range(-5, 5, 0, 6, rows);
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{0, 1, 3, 4}));
  EXPECT_EQ(i64->min_value(), -100);
  EXPECT_EQ(i64->max_value(), 6);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(dates->value_at(i).timestamp, i64->value_at(i));

  const std::uint64_t flags[] = {1, 0, 1, 1, 0};
  const auto bools = *column_values_open_bool(write_column(flags, kValueCodecs));
  // The range query appends, so earlier rows have to be cleared first.
  rows.clear();
  bools->rows_for_value_range(true, true, 0, 5, rows);
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{0, 2, 3}));
  const std::uint64_t all_true[] = {1, 1};
  EXPECT_TRUE((*column_values_open_bool(write_column(all_true, kValueCodecs)))->min_value());

  const double floats[] = {2.5, -0.0, 0.0, -1.0};
  std::vector<std::uint64_t> stored_floats;
  for (double f : floats) stored_floats.push_back(to_stored(f));
  const auto f64 = *column_values_open_f64(write_column(stored_floats, kValueCodecs));
  rows.clear();
  // A comparison of doubles would treat -0.0 as equal to the lower bound and add row 1; the order
  // of the stored form decides instead.
  f64->rows_for_value_range(0.0, 3.0, 0, 4, rows);
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{0, 2}));  // -0.0 sorts before +0.0
  EXPECT_EQ(f64->min_value(), -1.0);
}

}  // namespace
}  // namespace obrinda::columnar
