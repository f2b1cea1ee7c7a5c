/*
 * Checks the box filter on cases whose answer is known without running it: a mix of opaque and
 * transparent pixels, uniform pictures at awkward ratios, and plain enlargement. The first case
 * guards the premultiplied averaging, the second the weights of partly covered pixels, the third
 * the mapping from target to source.
 */
#include "imaging/scale.hpp"

#include <gtest/gtest.h>

namespace nolvo::imaging {
namespace {

RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  RgbaImage image{w, h, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) image.rgba.insert(image.rgba.end(), px.begin(), px.end());
  return image;
}

std::array<uint8_t, 4> pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.rgba[(size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(ScaleBox, AveragesCoveredAreaAndKeepsTransparentColourOut) {
  // Left half opaque red, right half fully transparent green: halving mixes one of each.
  RgbaImage image{4, 2, {}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::array<uint8_t, 4> px{255, 0, 0, 255};
      if (x % 2 == 1) px = {0, 255, 0, 0};
      image.rgba.insert(image.rgba.end(), px.begin(), px.end());
    }
  }
  RgbaImage half = scale_box(image, 2, 1);
  ASSERT_EQ(half.rgba.size(), 2u * 1 * 4);
  // Alpha is the mean of 255 and 0, 127.5, rounded up to 128. Red is divided by the summed alpha,
  // not the area, so it stays 255.
  EXPECT_EQ(pixel(half, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 128}));
  EXPECT_EQ(pixel(half, 1, 0), (std::array<uint8_t, 4>{255, 0, 0, 128}));
}

TEST(ScaleBox, UnevenRatiosAndEnlargingKeepAUniformPicture) {
  for (auto [from, to] : {std::pair{48u, 8u}, {48u, 32u}, {16u, 24u}, {3u, 256u}, {512u, 9u}}) {
    RgbaImage out = scale_box(solid(from, from, {10, 20, 30, 200}), to, to);
    ASSERT_EQ(out.width, to);
    ASSERT_EQ(out.rgba.size(), size_t{to} * to * 4);
    // Strides of 7 and 5 sample the result instead of comparing up to 65536 pixels.
    for (uint32_t y = 0; y < to; y += 7) {
      for (uint32_t x = 0; x < to; x += 5) EXPECT_EQ(pixel(out, x, y), (std::array<uint8_t, 4>{10, 20, 30, 200}));
    }
  }
}

TEST(ScaleBox, EnlargingRepeatsPixels) {
  RgbaImage image{2, 1, {1, 2, 3, 255, 9, 8, 7, 255}};
  RgbaImage out = scale_box(image, 4, 2);
  // Target columns 0 and 1 lie inside source pixel 0, columns 2 and 3 inside pixel 1.
  EXPECT_EQ(pixel(out, 1, 1), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(pixel(out, 2, 0), (std::array<uint8_t, 4>{9, 8, 7, 255}));
}

}  // namespace
}  // namespace nolvo::imaging
