#include "host/gtk/window_edges.hpp"

#include <gtest/gtest.h>

namespace nolvo::host::gtk {
namespace {

TEST(ResizeEdge, EdgesCornersAndTheInside) {
  struct Case {
    double x, y;
    std::optional<GdkWindowEdge> edge;
  } cases[] = {
      {400, 300, std::nullopt},
      {0, 300, GDK_WINDOW_EDGE_WEST},
      {4.9, 300, GDK_WINDOW_EDGE_WEST},
      {5, 300, std::nullopt},
      {799, 300, GDK_WINDOW_EDGE_EAST},
      {400, 0, GDK_WINDOW_EDGE_NORTH},
      {400, 599, GDK_WINDOW_EDGE_SOUTH},
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {10, 2, GDK_WINDOW_EDGE_NORTH_WEST},  // along the top, near the left
      {2, 10, GDK_WINDOW_EDGE_NORTH_WEST},  // along the left, near the top
      {790, 1, GDK_WINDOW_EDGE_NORTH_EAST},
      {1, 590, GDK_WINDOW_EDGE_SOUTH_WEST},
      {799, 599, GDK_WINDOW_EDGE_SOUTH_EAST},
      {10, 10, std::nullopt},               // near a corner but not at the border
      {-1, 300, std::nullopt},
      {800, 300, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resize_edge_at(800, 600, c.x, c.y), c.edge) << c.x << "," << c.y;
  EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_SOUTH_EAST), "se-resize");
}

}  // namespace
}  // namespace nolvo::host::gtk
