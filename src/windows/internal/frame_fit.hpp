#pragma once
// Fitting a window into a monitor's work area (physical pixels).

#include <optional>

#include "host/core/windowing.hpp"

namespace nolvo::windows {

struct WorkArea {
  host::PhysicalPosition position;
  host::PhysicalSize size;
};

// The inner size a window of `inner` size should take on `area`: nothing when it fits (both sides
// less than or equal), else the configured logical size times `scale`, rounded, clamped to
// 0..4294967295 and limited to the work area.
std::optional<host::PhysicalSize> fit_size(host::PhysicalSize inner, double logical_width, double logical_height,
                                           double scale, const WorkArea& area);

// The outer position that centres a window of `outer` size in `area` (halves toward zero; a
// window larger than the area sits at its top-left corner).
host::PhysicalPosition centre_position(host::PhysicalSize outer, const WorkArea& area);

}  // namespace nolvo::windows
