/*
 * Takes a slope from the two end values, then sets the intercept so that the smallest residual
 * becomes 0, with arithmetic modulo 2^64 throughout.
 */
#include "obrinda/columnar/column_values/internal/line.hpp"

#include "obrinda/common/vint.hpp"

namespace obrinda::columnar {

Line line_fit_through_values(std::span<const std::uint64_t> values) {
  const std::size_t n = values.size();
  if (n <= 1) return Line{};
  const std::uint64_t first = values.front();
  const std::uint64_t last = values.back();
  const std::uint64_t dy = last - first;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
  Line line;
  if (dy <= (std::uint64_t{1} << 63)) {
    // From 2^32 on, shifting left by 32 would push bits out of the word, so the slope falls back
    // to 0.
    line.slope = dy >= kLimit ? 0 : (dy << 32) / (n - 1);
  } else {
    const std::uint64_t fall = first - last;
    // ~s equals -s - 1, one unit below the exact fall: for 3, 2, 1, 0 s is 2^32 and the slope
    // 0xFFFFFFFEFFFFFFFF.
    line.slope = fall >= kLimit ? 0 : ~((fall << 32) / (n - 1));
  }
  // The intercept is the deviation whose key (deviation - shift) is smallest, so that residuals
  // down to 2^32 - 1 below the first value still count as smaller.
  const std::uint64_t shift = first - (kLimit - 1);
  std::uint64_t best_key = ~std::uint64_t{0};
  std::uint64_t intercept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t deviation = values[i] - line.eval(static_cast<std::uint32_t>(i));
    const std::uint64_t key = deviation - shift;
    if (i == 0 || key < best_key) {
      best_key = key;
      intercept = deviation;
    }
  }
  line.intercept = intercept;
  return line;
}

common::IoResult<void> line_serialize(const Line& line, common::Writer& out) {
  return common::write_fitted_line(line.slope, line.intercept, out);
}

}  // namespace obrinda::columnar
