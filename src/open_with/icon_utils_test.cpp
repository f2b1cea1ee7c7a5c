/*
 * Checks bitmap conversion by decoding the produced URLs back to pixels, and checks location
 * parsing against real temporary files and a fake icon source. The `bitmap` helper writes each
 * pixel's stored position into its colours, so a flipped row or swapped channel shows up as a
 * wrong number. The fake keeps a list of its requests, which reveals how a location was split even
 * when no icon comes back.
 */
#include "src/open_with/icon_utils.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "imaging/png.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::open_with {
namespace {

using platform::GdiBitmap;

constexpr std::string_view kPngPrefix = "data:image/png;base64,";

// A bitmap whose every pixel is (b, g, r, a) with b the row as stored and g the column.
GdiBitmap bitmap(uint32_t w, int32_t h, uint8_t alpha) {
  // The casts wrap at 256, which does no harm: the 257-wide and 257-high bitmaps are refused for
  // their size before a pixel is read.
  GdiBitmap b{w, h, {}};
  for (int32_t y = 0; y < std::abs(h); ++y) {
    for (uint32_t x = 0; x < w; ++x) b.bgra.insert(b.bgra.end(), {uint8_t(y), uint8_t(x), 7, alpha});
  }
  return b;
}

imaging::RgbaImage decode(const std::optional<std::string>& url) {
  // EXPECT_TRUE records a failure but goes on, so the next line must return before an empty `url`
  // is dereferenced.
  EXPECT_TRUE(url && url->starts_with(kPngPrefix));
  if (!url) return {};
  return *imaging::decode_png_rgba(*base64_decode(url->substr(kPngPrefix.size())));
}

TEST(BitmapToPng, SizesFromOneTo256Only) {
  EXPECT_EQ(decode(bitmap_to_png_data_url(bitmap(256, -256, 255))).width, 256u);
  // Each of these two breaks the limit in one direction only, so both the width and the height
  // check are exercised.
  EXPECT_FALSE(bitmap_to_png_data_url(bitmap(257, -16, 255)));
  EXPECT_FALSE(bitmap_to_png_data_url(bitmap(16, 257, 255)));
  EXPECT_FALSE(bitmap_to_png_data_url(bitmap(0, 0, 255)));
  GdiBitmap short_buffer = bitmap(4, 4, 255);
  // Leaves 63 bytes where 4 x 4 x 4 = 64 are required.
  short_buffer.bgra.pop_back();
  EXPECT_FALSE(bitmap_to_png_data_url(short_buffer));
}

TEST(BitmapToPng, AlphaAllZeroIsOpaqueOtherwiseKept) {
  imaging::RgbaImage opaque = decode(bitmap_to_png_data_url(bitmap(3, -2, 0)));
  for (size_t i = 3; i < opaque.rgba.size(); i += 4) EXPECT_EQ(opaque.rgba[i], 255);
  GdiBitmap one = bitmap(3, -2, 0);
  // Sets the alpha of pixel 4 alone. That single byte must stop the whole picture from being made
  // opaque, so pixel 0 keeps alpha 0.
  one.bgra[4 * 4 + 3] = 1;
  imaging::RgbaImage kept = decode(bitmap_to_png_data_url(one));
  EXPECT_EQ(kept.rgba[3], 0);
  EXPECT_EQ(kept.rgba[4 * 4 + 3], 1);
  // Channels swapped from BGRA to RGBA.
  EXPECT_EQ(kept.rgba[4 * 4 + 0], 7);
  // Pixel 4 of a picture 3 wide lies in row 1, column 1, hence green 1 and blue 1.
  EXPECT_EQ(kept.rgba[4 * 4 + 1], 1);
  EXPECT_EQ(kept.rgba[4 * 4 + 2], 1);
}

TEST(BitmapToPng, BottomUpBitmapStartsWithItsTopRow) {
  // Stored rows 0..4 bottom-up: the picture's top row is the last one stored.
  imaging::RgbaImage up = decode(bitmap_to_png_data_url(bitmap(2, 5, 255)));
  // Byte 2 is the first pixel's blue, which holds the stored row number. The next check takes
  // pixel 4 * 2 = 8, the first of the bottom row.
  EXPECT_EQ(up.rgba[2], 4);
  EXPECT_EQ(up.rgba[(4 * 2) * 4 + 2], 0);
  imaging::RgbaImage down = decode(bitmap_to_png_data_url(bitmap(2, -5, 255)));
  EXPECT_EQ(down.rgba[2], 0);
}

class IconLocationTest : public ::testing::Test {
 protected:
  IconLocationTest() {
    testing::write_file(dir_ / "a,b.png", "\x89PNG fake");
    // This needs a case-sensitive file system; otherwise "logo.png" below would overwrite it. Its
    // content is no PNG, which shows that the location route goes by extension.
    testing::write_file(dir_ / "logo.PNG", "png bytes");
    testing::write_file(dir_ / "logo.svg", "<svg/>");
    testing::write_file(dir_ / "logo.png", "\x89PNG");
    testing::write_file(dir_ / "notes.txt", "x");
    icons_.add("C:\\Apps\\tool.exe", -101, platform::IconImage{bitmap(16, -16, 255)});
  }
  testing::TempDir dir_;
  platform::FakeIconResources icons_;
};

TEST_F(IconLocationTest, IndexAfterTheLastCommaTakesTheIconRoute) {
  std::optional<std::string> icon = icon_location_to_data_url("C:\\Apps\\tool.exe,-101", icons_);
  EXPECT_EQ(decode(icon).width, 16u);
  // Nothing is registered for this file, so the call fails, but the recorded request proves that
  // the blanks around both parts were trimmed.
  EXPECT_FALSE(icon_location_to_data_url("  C:\\Apps\\tool.dll , 3 ", icons_));
  // The image exists, yet its index sends it to the icon source, which has no icon for it.
  EXPECT_FALSE(icon_location_to_data_url(dir_ / "logo.png,0", icons_));
  EXPECT_FALSE(icon_location_to_data_url("C:\\Apps\\tool.exe,99999999999", icons_));
  EXPECT_FALSE(icon_location_to_data_url("C:\\Apps\\tool.exe,+-1", icons_));
  EXPECT_FALSE(icon_location_to_data_url(" \t", icons_));
  using R = std::vector<std::pair<std::string, int32_t>>;
  // Six calls leave five requests, because the blank location returns before the icon source is
  // asked. The last two entries keep their full text with index 0, as their tails were no valid
  // index.
  EXPECT_EQ(icons_.requests(), (R{{"C:\\Apps\\tool.exe", -101},
                                  {"C:\\Apps\\tool.dll", 3},
                                  {dir_ / "logo.png", 0},
                                  {"C:\\Apps\\tool.exe,99999999999", 0},
                                  {"C:\\Apps\\tool.exe,+-1", 0}}));
}

TEST_F(IconLocationTest, ExistingImageFilesWithoutIndexPassUnchanged) {
  EXPECT_EQ(icon_location_to_data_url(dir_ / "a,b.png", icons_),
            "data:image/png;base64," + base64_encode("\x89PNG fake"));
  // `/` binds tighter than `+`, so the blank is put before the finished path and has to be trimmed
  // off.
  EXPECT_EQ(icon_location_to_data_url(" " + dir_ / "logo.PNG", icons_),
            "data:image/png;base64," + base64_encode("png bytes"));
  EXPECT_EQ(icon_location_to_data_url(dir_ / "logo.svg", icons_), "data:image/svg+xml;base64,PHN2Zy8+");
  // The text file has no known type and the folder is no regular file, so both fall through to the
  // icon source and find nothing.
  EXPECT_FALSE(icon_location_to_data_url(dir_ / "notes.txt", icons_));
  EXPECT_FALSE(icon_location_to_data_url(dir_.path(), icons_));
}

TEST_F(IconLocationTest, FileIconsReadAt32Pixels) {
  // The registered icon is 16 x 16, so a width of 32 shows that it was scaled up.
  EXPECT_EQ(decode(icon_file_to_png_data_url("C:\\Apps\\tool.exe", -101, icons_)).width, 32u);
  EXPECT_FALSE(icon_file_to_png_data_url("C:\\Apps\\tool.exe", 0, icons_));
  icons_.add("mono.ico", 0, platform::IconImage{std::nullopt});
  EXPECT_FALSE(icon_file_to_png_data_url("mono.ico", 0, icons_));
  EXPECT_FALSE(icon_file_to_png_data_url("/bin/sh", 0, platform::real_icon_resources()));
}

TEST_F(IconLocationTest, ImageFilesMustBePng) {
  EXPECT_EQ(image_file_to_data_url(dir_ / "logo.png"), "data:image/png;base64," + base64_encode("\x89PNG"));
  testing::write_file(dir_ / "photo.png", "\xFF\xD8\xFF\xE0 jpeg");
  EXPECT_FALSE(image_file_to_data_url(dir_ / "photo.png"));
  testing::write_file(dir_ / "empty.png", "");
  EXPECT_FALSE(image_file_to_data_url(dir_ / "empty.png"));
  EXPECT_FALSE(image_file_to_data_url(dir_ / "missing.png"));
}

TEST_F(IconLocationTest, ImageFilesAboveTheBoundAreRefused) {
  // 4 signature bytes plus the limit minus 3 make one byte more than the limit. Dropping one byte
  // later lands exactly on it, which must pass.
  std::string big = "\x89PNG" + std::string(kMaxImageFileBytes - 3, 'x');
  testing::write_file(dir_ / "big.png", big);
  EXPECT_FALSE(image_file_to_data_url(dir_ / "big.png"));
  EXPECT_FALSE(icon_location_to_data_url(dir_ / "big.png", icons_));
  big.pop_back();
  testing::write_file(dir_ / "big.png", big);
  EXPECT_TRUE(image_file_to_data_url(dir_ / "big.png"));
}

}  // namespace
}  // namespace nolvo::open_with
