/*
 * Checks the stored maps against exact bit patterns in both directions, including the ends of the
 * signed and float ranges.
 */
#include "obrinda/columnar/column_values/stored_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace obrinda::columnar {
namespace {

TEST(StoredValue, SignedValuesFlipTheTopBit) {
  // -5 is 0xFFFFFFFFFFFFFFFB in two's complement; flipping the top bit puts it below every
  // non-negative value.
  EXPECT_EQ(to_stored<std::int64_t>(-5), 0x7FFFFFFFFFFFFFFBull);
  EXPECT_EQ(to_stored<std::int64_t>(5), 0x8000000000000005ull);
  EXPECT_EQ(to_stored<std::int64_t>(std::numeric_limits<std::int64_t>::min()), 0u);
  EXPECT_EQ(from_stored<std::int64_t>(0x7FFFFFFFFFFFFFFBull), -5);
  EXPECT_EQ(to_stored(DateTime{-5}), 0x7FFFFFFFFFFFFFFBull);
  EXPECT_EQ(from_stored<DateTime>(0x8000000000000005ull), DateTime{5});
}

TEST(StoredValue, FloatsKeepTheirOrder) {
  EXPECT_EQ(to_stored(2.5), 0xC004000000000000ull);
  EXPECT_EQ(from_stored<double>(0xC004000000000000ull), 2.5);
  const double ordered[] = {-std::numeric_limits<double>::infinity(), -1.0, -0.0, 0.0, 1.0,
                            std::numeric_limits<double>::infinity()};
  // The expected forms rise from entry to entry, which is the order of the floats above; the two
  // zeros get neighbouring values.
  const std::uint64_t stored[] = {0x000FFFFFFFFFFFFFull, 0x400FFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull,
                                  0x8000000000000000ull, 0xBFF0000000000000ull, 0xFFF0000000000000ull};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    EXPECT_EQ(to_stored(ordered[i]), stored[i]) << ordered[i];
    const double back = from_stored<double>(stored[i]);
    // -0.0 == 0.0 holds, so only the sign bit shows that the two zeros stay distinct.
    EXPECT_EQ(std::signbit(back), std::signbit(ordered[i]));
    EXPECT_EQ(back, ordered[i]);
  }
}

TEST(StoredValue, BoolsAndOffsets) {
  EXPECT_EQ(to_stored(false), 0u);
  EXPECT_EQ(to_stored(true), 1u);
  EXPECT_TRUE(from_stored<bool>(7));
  // Only the low 32 bits are kept.
  EXPECT_EQ(from_stored<std::uint32_t>(0x100000005ull), 5u);
  EXPECT_EQ(to_stored(std::uint32_t{0xFFFFFFFF}), 0xFFFFFFFFull);
}

}  // namespace
}  // namespace obrinda::columnar
