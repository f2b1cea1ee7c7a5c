/*
 * Checks fitted sizes and the triangle filter against results worked out by hand. Most filter
 * cases use grey pictures read back through the red channel, which keeps the expected lists short.
 * A uniform picture with four different channel values then shows that weights sum to one and that
 * channels do not mix.
 */
#include "imaging/resample.hpp"

#include <gtest/gtest.h>

namespace nolvo::imaging {
namespace {

RgbaImage grey_row(std::vector<uint8_t> greys, uint32_t height = 1) {
  RgbaImage image{static_cast<uint32_t>(greys.size()), height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint8_t g : greys) image.rgba.insert(image.rgba.end(), {g, g, g, 255});
  }
  return image;
}

std::vector<int> reds(const RgbaImage& image, uint32_t row) {
  std::vector<int> out;
  for (uint32_t x = 0; x < image.width; ++x) out.push_back(image.rgba[(size_t{row} * image.width + x) * 4]);
  return out;
}

TEST(FitBox, TouchesTheBoxOnOneSideRoundingHalvesAway) {
  struct Case {
    uint32_t w, h, box, out_w, out_h;
  } cases[] = {
      {300, 200, 384, 384, 256}, {100, 100, 384, 384, 384},   {2000, 1000, 384, 384, 192},
      {1000, 1, 384, 384, 1},    {1, 1000, 384, 1, 384},      {8, 5, 4, 4, 3},  // 2.5 -> 3
      {2, 1, 4, 4, 2},           {4000, 3000, 384, 384, 288},
  };
  for (const Case& c : cases) {
    Dimensions d = fit_box(c.w, c.h, c.box);
    EXPECT_EQ(d.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(d.height, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(ResizeTriangle, FollowsTheTriangleWeightsAtEachCentre) {
  // Enlarging 0, 255 to 4: centres -0.25, 0.25, 0.75, 1.25 with radius 1.
  RgbaImage up = resize_triangle(grey_row({0, 255}), 4, 2);
  // The outer centres reach one sample each and copy it. The inner ones give .25 * 255 = 63.75 and
  // .75 * 255 = 191.25, rounded to 64 and 191.
  EXPECT_EQ(reds(up, 0), (std::vector<int>{0, 64, 191, 255}));
  // With a single source row, both output rows take it at full weight.
  EXPECT_EQ(reds(up, 1), (std::vector<int>{0, 64, 191, 255}));
  // Halving 4 samples: centres 0.5 and 2.5 with radius 2; weights .75 .75 .25 and .25 .75 .75.
  RgbaImage down = resize_triangle(grey_row({0, 100, 200, 255}), 2, 1);
  // (75 + 50) / 1.75 = 71.4 and (25 + 150 + 191.25) / 1.75 = 209.3.
  EXPECT_EQ(reds(down, 0), (std::vector<int>{71, 209}));
  // The same along y, through the column pass.
  RgbaImage column{1, 4, {}};
  for (uint8_t g : {0, 100, 200, 255}) column.rgba.insert(column.rgba.end(), {g, g, g, 255});
  RgbaImage down_y = resize_triangle(column, 1, 2);
  EXPECT_EQ(down_y.rgba[0], 71);
  EXPECT_EQ(down_y.rgba[4], 209);
}

TEST(ResizeTriangle, KeepsUniformPicturesAndChannelsApart) {
  RgbaImage flat{37, 23, {}};
  for (int i = 0; i < 37 * 23; ++i) flat.rgba.insert(flat.rgba.end(), {10, 120, 250, 77});
  // The sizes shrink both axes, enlarge both, and then leave one axis unchanged while the other
  // collapses to 1.
  for (auto [w, h] : {std::pair{5u, 3u}, {384u, 239u}, {37u, 1u}, {1u, 23u}}) {
    RgbaImage out = resize_triangle(flat, w, h);
    ASSERT_EQ(out.rgba.size(), size_t{w} * h * 4);
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
      ASSERT_EQ(out.rgba[i], 10);
      ASSERT_EQ(out.rgba[i + 1], 120);
      ASSERT_EQ(out.rgba[i + 2], 250);
      ASSERT_EQ(out.rgba[i + 3], 77);
    }
  }
  // An unchanged size takes the early return and gives a plain copy.
  EXPECT_EQ(resize_triangle(flat, 37, 23), flat);
}

}  // namespace
}  // namespace nolvo::imaging
