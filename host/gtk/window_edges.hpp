#pragma once
// Resizing a window without a native frame: the pointer near its border grabs an edge or a
// corner, as a frame would.

#include <gdk/gdk.h>

#include <optional>

namespace nolvo::host::gtk {

// How far in from the outside an edge can be grabbed, and how long a corner is along each side.
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 16;

// The edge or corner of a window of `width` x `height` at the point (x, y) of the window, or
// nothing when the point is not within kResizeBorder of the outside.
std::optional<GdkWindowEdge> resize_edge_at(int width, int height, double x, double y);

// The pointer's shape over that edge.
const char* resize_cursor_name(GdkWindowEdge edge);

}  // namespace nolvo::host::gtk
