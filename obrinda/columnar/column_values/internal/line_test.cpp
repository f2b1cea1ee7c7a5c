/*
 * Pins down the fixed-point arithmetic of a line and the choices made when fitting one.
 * Hand-computed cases cover rounding, falling slopes and differences too large for a slope. A
 * randomised test then checks the property that packing depends on: residuals stay small and the
 * lowest is 0.
 */
#include "obrinda/columnar/column_values/internal/line.hpp"

#include <gtest/gtest.h>

#include <random>

namespace obrinda::columnar {
namespace {

TEST(Line, EvalIsSignedFixedPoint) {
  struct Case {
    Line line;
    std::uint32_t x;
    std::uint64_t value;
  };
  const Case cases[] = {
      {{0x80000000, 10}, 3, 11},                    // 0.5 * 3 = 1.5, floored
      {{0x100000000ull * ~0ull, 1000}, 7, 993},     // slope -1.0
      {{~0x80000000ull + 1, 10}, 3, 8},             // slope -0.5: floor(-1.5) = -2
      {{0, 5}, 4000000000u, 5},
      {{0x100000000ull, ~0ull}, 1, 0},              // wraps
  };
  for (const Case& c : cases) EXPECT_EQ(c.line.eval(c.x), c.value) << c.line.slope << " " << c.x;
}

TEST(LineFit, FallingValuesGetTheComplementSlope) {
  // The normalised 7, 5, 3, 1.
  const std::uint64_t values[] = {3, 2, 1, 0};
  const Line line = line_fit_through_values(values);
  EXPECT_EQ(line.slope, 0xFFFFFFFEFFFFFFFFull);
  EXPECT_EQ(line.intercept, 3u);
  // The slope is slightly steeper than -1, so the floor takes eval(1) to 3 - 2 = 1 and eval(3) to
  // 3 - 4 = -1, which leaves residuals of 1.
  const std::uint64_t residuals[] = {0, 1, 1, 1};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(values[i] - line.eval(i), residuals[i]);
}

TEST(LineFit, SpecialCases) {
  const std::uint64_t one[] = {12345};
  // One value gives no slope, and the fit returns the zero line without looking at the value.
  EXPECT_EQ(line_fit_through_values(one), (Line{0, 0}));

  std::vector<std::uint64_t> ramp(512);
  for (std::uint32_t i = 0; i < 512; ++i) ramp[i] = i;
  // The rise of 511 over 511 steps is exactly 1.0, or 2^32 in fixed point.
  EXPECT_EQ(line_fit_through_values(ramp), (Line{std::uint64_t{1} << 32, 0}));

  // A rise or fall of 2^32 or more: the line is a constant.
  const std::uint64_t rise[] = {5, 6, 5 + (std::uint64_t{1} << 32)};
  EXPECT_EQ(line_fit_through_values(rise).slope, 0u);
  EXPECT_EQ(line_fit_through_values(rise).intercept, 5u);
  // Values more than 2^32 - 1 below the first count as larger: the intercept stays at the
  // first value and the lower values take wrapped (full-width) residuals.
  const std::uint64_t fall[] = {std::uint64_t{1} << 33, 7, 0};
  EXPECT_EQ(line_fit_through_values(fall).slope, 0u);
  // The shift is 2^32 + 1 here, so the keys of 7 and 0 wrap to huge numbers and lose against the
  // first key, 2^32 - 1.
  EXPECT_EQ(line_fit_through_values(fall).intercept, std::uint64_t{1} << 33);
}

TEST(LineFit, ResidualsAreNonNegativeAndTheSmallestIsZero) {
  std::mt19937_64 rng(12);
  for (int round = 0; round < 500; ++round) {
    const std::size_t n = 2 + rng() % 600;
    const std::uint64_t base = rng();
    const auto slope = static_cast<std::int64_t>(rng() % 2001) - 1000;
    const std::uint64_t noise = 1 + rng() % 100000;
    std::vector<std::uint64_t> values(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The signed product is added modulo 2^64, so a random base may carry the values across the
      // wrap.
      values[i] = base + static_cast<std::uint64_t>(slope * static_cast<std::int64_t>(i)) + rng() % noise;
    }
    const Line line = line_fit_through_values(values);
    std::uint64_t smallest = ~0ull;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t residual = values[i] - line.eval(static_cast<std::uint32_t>(i));
      // Real residuals stay far below 2^40 with these slopes and noise, whereas a value under the
      // line would wrap to nearly 2^64.
      ASSERT_LT(residual, std::uint64_t{1} << 40) << "residual wrapped below the line";
      smallest = std::min(smallest, residual);
    }
    EXPECT_EQ(smallest, 0u);
  }
}

}  // namespace
}  // namespace obrinda::columnar
