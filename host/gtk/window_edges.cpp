/*
 * Maps a pointer position to the window edge or corner that a resize would grab, and that edge to
 * a cursor name, with no state kept between calls.
 */
#include "host/gtk/window_edges.hpp"

namespace nolvo::host::gtk {

std::optional<GdkWindowEdge> resize_edge_at(int width, int height, double x, double y) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  // In a window 800 wide, x = 4.9 is on the left border and x = 5 is not; the right border starts
  // at 795.
  bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Near a corner along either side, the corner is grabbed.
  bool near_left = x < kResizeCorner, near_right = x >= width - kResizeCorner;
  bool near_top = y < kResizeCorner, near_bottom = y >= height - kResizeCorner;
  // Corners come before plain edges, or the top and bottom tests would swallow them. At (10, 2)
  // the point is in the top border and within 16 of the left, so it is north-west.
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  return GDK_WINDOW_EDGE_EAST;
}

const char* resize_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

}  // namespace nolvo::host::gtk
