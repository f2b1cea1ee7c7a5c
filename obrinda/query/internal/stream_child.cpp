/*
 * Turns a computed estimate into a u32, clamping before the cast because converting an
 * out-of-range double is undefined; 2.5 with cap 2.7 rounds to 3, is capped to 2.7 and truncates
 * to 2.
 */
#include "obrinda/query/internal/stream_child.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace obrinda::query {

std::uint32_t clamp_estimate(double value, double cap) {
  const double capped = std::min(std::round(value), cap);
  return static_cast<std::uint32_t>(
      std::clamp(capped, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace obrinda::query
