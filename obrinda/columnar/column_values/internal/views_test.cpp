/*
 * Checks that views convert values one way and query bounds the other way. Each test writes a
 * small column, opens it with its own type, wraps it in a view and compares values, bounds and the
 * rows selected by a range given in the view's type. The ranges are picked to hit rounding,
 * saturation and clamping.
 */
#include "obrinda/columnar/column_values/internal/views.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "obrinda/columnar/column_values/internal/column_values_open.hpp"
#include "obrinda/columnar/column_values/test_support.hpp"

namespace obrinda::columnar {
namespace {

using testing::write_column;

// Maps the values to their stored form, writes them, and opens the bytes with the function that
// matches T.
template <class T>
ColumnValues<T> column_of(std::initializer_list<T> values) {
  std::vector<std::uint64_t> stored;
  for (T v : values) stored.push_back(to_stored(v));
  const auto bytes = write_column(stored, kValueCodecs);
  if constexpr (std::is_same_v<T, std::int64_t>) return *column_values_open_i64(bytes);
  if constexpr (std::is_same_v<T, std::uint64_t>) return *column_values_open_u64(bytes);
  if constexpr (std::is_same_v<T, bool>) return *column_values_open_bool(bytes);
  if constexpr (std::is_same_v<T, double>) return *column_values_open_f64(bytes);
}

// Searches the whole column; both bounds are inclusive.
template <class T>
std::vector<std::uint32_t> rows_in(const ColumnValues<T>& reader, T low, T high) {
  std::vector<std::uint32_t> rows;
  reader->rows_for_value_range(low, high, 0, reader->num_values(), rows);
  return rows;
}

TEST(StoredU64View, FlipsTheTopBitOfSignedValues) {
  const auto view = stored_u64_view(column_of<std::int64_t>({-1, 0, 7}));
  EXPECT_EQ(view->value_at(0), (std::uint64_t{1} << 63) - 1);
  EXPECT_EQ(view->value_at(1), std::uint64_t{1} << 63);
  EXPECT_EQ(view->min_value(), (std::uint64_t{1} << 63) - 1);
  EXPECT_EQ(view->num_values(), 3u);
  // The low bound 2^63 is the stored form of 0, so -1 in row 0 falls just below it.
  EXPECT_EQ(rows_in<std::uint64_t>(view, std::uint64_t{1} << 63, ~0ull),
            (std::vector<std::uint32_t>{1, 2}));
  std::uint64_t out[3];
  view->values_in_range(0, out);
  EXPECT_EQ(out[2], (std::uint64_t{1} << 63) + 7);
  auto it = view->iterate();
  EXPECT_EQ(it->next(), std::optional<std::uint64_t>((std::uint64_t{1} << 63) - 1));
}

TEST(StoredU64View, FloatsAndBools) {
  const auto floats = stored_u64_view(column_of<double>({2.5, -1.0}));
  // The bits of 2.5 are 0x4004000000000000; a positive float only gains the top bit.
  EXPECT_EQ(floats->value_at(0), 0xC004000000000000ull);
  // -1.0 is stored as 0x400FFFFFFFFFFFFF, below the top bit, while 2.5 lies above it.
  EXPECT_EQ(rows_in<std::uint64_t>(floats, 0, 0x8000000000000000ull), std::vector<std::uint32_t>{1});

  const auto bools = stored_u64_view(column_of<bool>({true, false, true}));
  EXPECT_EQ(bools->value_at(0), 1u);
  EXPECT_EQ(rows_in<std::uint64_t>(bools, 1, 1), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(rows_in<std::uint64_t>(bools, 0, 9), (std::vector<std::uint32_t>{0, 1, 2}));
  // No stored bool lies in [2, 5].
  EXPECT_TRUE(rows_in<std::uint64_t>(bools, 2, 5).empty());
}

TEST(F64View, IntegersAsNearestDoubles) {
  const auto view = f64_view(column_of<std::int64_t>({(std::int64_t{1} << 53) + 1, -3, 4}));
  // 2^53 + 1 has no exact double and rounds to 2^53.
  EXPECT_EQ(view->value_at(0), 9007199254740992.0);
  EXPECT_EQ(view->min_value(), -3.0);
  // Bounds are rounded inward and saturated; NaN is 0.
  EXPECT_EQ(rows_in<double>(view, -3.5, 4.5), (std::vector<std::uint32_t>{1, 2}));
  // -2.5 rounds up to -2, which leaves out -3; 1e30 saturates to the largest I64.
  EXPECT_EQ(rows_in<double>(view, -2.5, 1e30), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(rows_in<double>(view, std::nan(""), 1e30), (std::vector<std::uint32_t>{0, 2}));
  // The NaN high bound becomes 0, so only -3 lies in range.
  EXPECT_EQ(rows_in<double>(view, -1e30, std::nan("")), std::vector<std::uint32_t>{1});
  // 3.5 rounds up to 4 and 3.9 down to 3, so the inner range is empty.
  EXPECT_TRUE(rows_in<double>(view, 3.5, 3.9).empty());

  const auto unsigned_view = f64_view(column_of<std::uint64_t>({~0ull, 0, 5}));
  EXPECT_EQ(unsigned_view->value_at(0), 18446744073709551616.0);
  EXPECT_EQ(rows_in<double>(unsigned_view, -7.0, 5.0), (std::vector<std::uint32_t>{1, 2}));
  // Saturating both bounds would give [0, 0] and select row 1; the view has to return nothing
  // instead.
  EXPECT_TRUE(rows_in<double>(unsigned_view, -7.0, -1.5).empty());
  EXPECT_EQ(rows_in<double>(unsigned_view, 6.0, 1e30), std::vector<std::uint32_t>{0});
}

TEST(SameBitsViews, ClampBoundsToTheSharedRange) {
  const auto as_i64 = i64_view(column_of<std::uint64_t>({0, 5, (std::uint64_t{1} << 63) - 1}));
  EXPECT_EQ(as_i64->value_at(2), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(rows_in<std::int64_t>(as_i64, -10, 5), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(rows_in<std::int64_t>(as_i64, -10, -1).empty());

  const auto as_u64 = u64_view(column_of<std::int64_t>({0, 5, std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(as_u64->max_value(), (std::uint64_t{1} << 63) - 1);
  // The high bound is clamped to 2^63 - 1, so the largest I64 in row 2 is still found.
  EXPECT_EQ(rows_in<std::uint64_t>(as_u64, 5, ~0ull), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(rows_in<std::uint64_t>(as_u64, std::uint64_t{1} << 63, ~0ull).empty());
}

}  // namespace
}  // namespace obrinda::columnar
