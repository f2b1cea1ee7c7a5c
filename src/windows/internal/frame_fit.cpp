/*
 * Gives a window too large for the work area its configured size, scaled and capped, and computes
 * a centred position from an outer size.
 */
#include "src/windows/internal/frame_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nolvo::windows {
namespace {

uint32_t scaled(double logical, double scale) {
  double v = std::round(logical * scale);
  if (!(v > 0)) return 0;  // also NaN
  // Casting a double beyond the range of uint32_t is undefined, so such values stop here.
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<host::PhysicalSize> fit_size(host::PhysicalSize inner, double logical_width, double logical_height,
                                           double scale, const WorkArea& area) {
  if (inner.width <= area.size.width && inner.height <= area.size.height) return std::nullopt;
  return host::PhysicalSize{std::min(scaled(logical_width, scale), area.size.width),
                            std::min(scaled(logical_height, scale), area.size.height)};
}

host::PhysicalPosition centre_position(host::PhysicalSize outer, const WorkArea& area) {
  // Widened to 64 bits because unsigned 1920 - 1940 would wrap; here it gives -20, which max turns
  // into 0.
  int64_t spare_x = std::max<int64_t>(int64_t{area.size.width} - outer.width, 0);
  int64_t spare_y = std::max<int64_t>(int64_t{area.size.height} - outer.height, 0);
  return host::PhysicalPosition{static_cast<int32_t>(area.position.x + spare_x / 2),
                                static_cast<int32_t>(area.position.y + spare_y / 2)};
}

}  // namespace nolvo::windows
