/*
 * Checks decode_jpeg_rgba and has_jpeg_signature on a tiny 2x3 JPEG and on damaged, empty or
 * foreign input.
 */
#include "imaging/jpeg.hpp"

#include <gtest/gtest.h>

#include "imaging/testdata/tiny_jpeg.hpp"

namespace nolvo::imaging {
namespace {

TEST(Jpeg, DecodesToOpaqueRgba) {
  Result<RgbaImage> image = decode_jpeg_rgba(testdata::tiny_jpeg());
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 3u);
  ASSERT_EQ(image->rgba.size(), 2u * 3u * 4u);
  // JPEG is lossy, so the red first pixel is checked within a margin; alpha is exact.
  EXPECT_GT(image->rgba[0], 240);
  EXPECT_LT(image->rgba[1], 16);
  EXPECT_EQ(image->rgba[3], 255);
}

TEST(Jpeg, DamagedOrTooLargeIsAnError) {
  std::string_view jpeg = testdata::tiny_jpeg();
  EXPECT_FALSE(decode_jpeg_rgba(""));
  EXPECT_FALSE(decode_jpeg_rgba(jpeg.substr(0, 40)));
  EXPECT_FALSE(decode_jpeg_rgba("\xFF\xD8\xFF\xE0 not a jpeg"));
  // The height of 3 exceeds a max_side of 2, though the width fits.
  EXPECT_EQ(decode_jpeg_rgba(jpeg, 2).error().message, "JPEG dimensions out of range");
  EXPECT_TRUE(has_jpeg_signature(jpeg));
  EXPECT_FALSE(has_jpeg_signature("\x89PNG"));
}

}  // namespace
}  // namespace nolvo::imaging
