/*
 * Checks the codec layer from format detection to reduced decodes and memory estimates. Inputs are
 * built in memory by the fixtures or written out byte by byte, so a test knows which pixels to
 * expect. Lossless formats are compared exactly wherever a pixel shows, lossy ones within a
 * tolerance, and streamed resizes against a whole decode followed by the same resize. The tests
 * share only the default limits and two comparison helpers.
 */
#include "imaging/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "imaging/bmp.hpp"
#include "imaging/gif.hpp"
#include "imaging/png.hpp"
#include "imaging/resample.hpp"
#include "imaging/testing/image_fixtures.hpp"

namespace nolvo::imaging {
namespace {

namespace t = testing;

// Default limits: 32768 on each side and 192 MiB, or 201,326,592 bytes. No initializer is needed
// on the const object because each member has a default one.
const DecoderLimits kLimits;

// Equal alpha everywhere and equal colour wherever a pixel is not fully transparent (encoders
// may store anything under alpha 0).
void expect_same_visible(const RgbaImage& actual, const RgbaImage& expected) {
  // The sizes are settled first, so the loop can index both buffers with one counter. A failed
  // ASSERT leaves only this helper; the calling test carries on with its next statement.
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  ASSERT_EQ(actual.rgba.size(), expected.rgba.size());
  for (size_t i = 0; i < actual.rgba.size(); i += 4) {
    ASSERT_EQ(actual.rgba[i + 3], expected.rgba[i + 3]) << "pixel " << i / 4;
    if (expected.rgba[i + 3] == 0) continue;
    for (size_t c = i; c < i + 3; ++c) ASSERT_EQ(actual.rgba[c], expected.rgba[c]) << "pixel " << i / 4;
  }
}

TEST(ImageCodec, ExtensionGuessGivesWayToTheSignature) {
  std::string png = *encode_png_rgba(t::gradient(2, 2));
  EXPECT_EQ(format_from_extension("JPG"), ImageFormat::kJpeg);
  EXPECT_EQ(format_from_extension("Tiff"), ImageFormat::kTiff);
  EXPECT_EQ(format_from_extension("txt"), std::nullopt);
  // The content wins over the guess when it has a known signature; without one the guess is kept,
  // even when there is none.
  EXPECT_EQ(detect_format(ImageFormat::kJpeg, png), ImageFormat::kPng);
  EXPECT_EQ(detect_format(ImageFormat::kJpeg, "not a signature"), ImageFormat::kJpeg);
  EXPECT_EQ(detect_format(std::nullopt, "not a signature"), std::nullopt);
  const std::pair<std::string_view, ImageFormat> signatures[] = {
      {"\xFF\xD8\xFF\xE0", ImageFormat::kJpeg},
      {"GIF89a", ImageFormat::kGif},
      {"GIF87a", ImageFormat::kGif},
      {std::string_view("RIFF\0\0\0\0WEBPVP8L", 16), ImageFormat::kWebP},
      {"BM", ImageFormat::kBmp},
      {std::string_view("\0\0\1\0", 4), ImageFormat::kIco},
      {std::string_view("II*\0", 4), ImageFormat::kTiff},
      {std::string_view("MM\0*", 4), ImageFormat::kTiff},
  };
  for (auto [head, format] : signatures) EXPECT_EQ(sniff_format(head), format) << head;
  // RIFF alone isn't enough: bytes 8 to 11 must read WEBP.
  EXPECT_EQ(sniff_format(std::string_view("RIFF\0\0\0\0WAVE", 12)), std::nullopt);
}

TEST(ImageCodec, EveryFormatDecodesWhatItsWriterWrote) {
  // An odd width of 13 brings padding into play: a 24-bit row is 39 bytes stored in 40, and an AND
  // mask row is 2 bytes stored in 4.
  RgbaImage picture = t::gradient(13, 7);
  RgbaImage with_alpha = picture;
  // A step of 12 bytes is three pixels, so pixels 0, 3, 6 and so on become transparent.
  for (size_t i = 3; i < with_alpha.rgba.size(); i += 12) with_alpha.rgba[i] = 0;
  const struct Case {
    const char* name;
    ImageFormat format;
    std::string bytes;
    const RgbaImage* expected;
  } cases[] = {
      {"png", ImageFormat::kPng, *encode_png_rgba(with_alpha), &with_alpha},
      {"webp", ImageFormat::kWebP, t::make_webp(with_alpha), &with_alpha},
      {"tiff", ImageFormat::kTiff, t::make_tiff(with_alpha), &with_alpha},
      {"bmp24", ImageFormat::kBmp, t::make_bmp(picture, 24), &picture},
      {"bmp32", ImageFormat::kBmp, t::make_bmp(with_alpha, 32), &with_alpha},
      {"ico png", ImageFormat::kIco, t::make_ico({{13, 7, 32, *encode_png_rgba(with_alpha)}}), &with_alpha},
      {"ico dib32", ImageFormat::kIco, t::make_ico({{13, 7, 32, t::make_dib(with_alpha, 32, true)}}), &with_alpha},
      // Colours from the 24-bit rows, transparency from the AND mask.
      {"ico dib24 + mask", ImageFormat::kIco, t::make_ico({{13, 7, 24, t::make_dib(with_alpha, 24, true)}}),
       &with_alpha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_format(c.bytes), c.format);
    auto dims = read_dimensions(c.format, c.bytes, kLimits);
    ASSERT_TRUE(dims.has_value()) << dims.error().message;
    EXPECT_EQ(dims->width, 13u);
    EXPECT_EQ(dims->height, 7u);
    auto image = decode_image(c.format, c.bytes, kLimits);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    expect_same_visible(*image, *c.expected);
  }
}

TEST(ImageCodec, JpegDecodesCloseToItsSource) {
  RgbaImage picture = t::gradient(40, 30);
  for (size_t i = 2; i < picture.rgba.size(); i += 4) picture.rgba[i] = 128;
  std::string jpeg = t::make_jpeg(picture, 95);
  auto dims = read_dimensions(ImageFormat::kJpeg, jpeg, kLimits);
  ASSERT_TRUE(dims.has_value());
  EXPECT_EQ(dims->width, 40u);
  auto image = decode_image(ImageFormat::kJpeg, jpeg, kLimits);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  ASSERT_EQ(image->rgba.size(), picture.rgba.size());
  // JPEG is lossy, so each channel may stray by up to 8 levels; alpha goes through the same loop.
  for (size_t i = 0; i < picture.rgba.size(); ++i) {
    ASSERT_NEAR(image->rgba[i], picture.rgba[i], 8) << i;
  }
}

TEST(ImageCodec, CmykJpegsComeBackAsRgb) {
  // Adobe CMYK stores inverted values: red is C=0 M=255 Y=255 K=0, stored as 255 0 0 255.
  std::vector<uint8_t> cmyk;
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  auto image = decode_image(ImageFormat::kJpeg, t::make_cmyk_jpeg(16, 16, cmyk), kLimits);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  // Taken without the inversion, the stored values would mean full cyan and full black, far from
  // the red expected here. Alpha isn't coded in the file, so it must be exactly 255.
  for (size_t i = 0; i < image->rgba.size(); i += 4) {
    ASSERT_NEAR(image->rgba[i], 255, 3);
    ASSERT_NEAR(image->rgba[i + 1], 0, 3);
    ASSERT_NEAR(image->rgba[i + 2], 0, 3);
    ASSERT_EQ(image->rgba[i + 3], 255);
  }
}

TEST(ImageCodec, StreamedJpegResizeEqualsDecodeThenResize) {
  std::string jpeg = t::make_jpeg(t::gradient(301, 157));
  // One size shrinks, one equals the source and one enlarges, as the streamed result has to match
  // in all three.
  for (auto [w, h] : {std::pair{97u, 51u}, {301u, 157u}, {400u, 209u}}) {
    auto streamed = decode_image_resized(ImageFormat::kJpeg, jpeg, kLimits, [&](Dimensions) {
      return Dimensions{w, h};
    });
    ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
    // Exact equality, not a tolerance: both sides decode the same file, so only the way rows reach
    // the resampler differs.
    EXPECT_EQ(*streamed, resize_triangle(*decode_image(ImageFormat::kJpeg, jpeg, kLimits), w, h)) << w;
  }
}

TEST(ImageCodec, StreamedPngResizeEqualsDecodeThenResize) {
  const RgbaImage picture = t::gradient(301, 157);
  // 2 x 2 interlaced: pass 1 holds (0,0), pass 6 holds (1,0), pass 7 the second row.
  const std::string adam7 = t::png_from_adam7_rows(
      2, 2, 8, 6, std::string("\0\x10\x20\x30\xFF\0\x40\x50\x60\xFF\0\x70\x80\x90\xFF\xA0\xB0\xC0\x80", 19));
  // 16-bit grey, 3 x 2: scaled to 8 bits and widened to RGBA on the way.
  const std::string grey16 =
      t::png_from_rows(3, 2, 16, 0, std::string("\0\x00\x00\x80\x00\xFF\xFF\0\x10\x00\x20\x00\x30\x00", 14));
  // Each row in the raw strings above begins with a filter byte of 0. That makes 5 + 5 + 9 = 19
  // bytes for the interlaced file's passes, and two rows of 1 + 3 * 2 = 7 bytes for the grey one.
  const std::pair<const char*, std::string> files[] = {
      {"plain", *encode_png_rgba(picture)}, {"adam7", adam7}, {"grey16", grey16}};
  for (const auto& [name, png] : files) {
    SCOPED_TRACE(name);
    for (auto [w, h] : {std::pair{97u, 51u}, {301u, 157u}, {400u, 209u}}) {
      auto streamed = decode_image_resized(ImageFormat::kPng, png, kLimits, [&](Dimensions) {
        return Dimensions{w, h};
      });
      ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
      EXPECT_EQ(*streamed, resize_triangle(*decode_image(ImageFormat::kPng, png, kLimits), w, h)) << w;
    }
  }
  // Comparing two decodes with each other would miss a mistake they share, so the interlaced
  // pixels are also checked against literal values, in plain row order.
  auto adam7_image = decode_image(ImageFormat::kPng, adam7, kLimits);
  ASSERT_TRUE(adam7_image.has_value());
  EXPECT_EQ(adam7_image->rgba, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF, 0x70, 0x80,
                                                     0x90, 0xFF, 0xA0, 0xB0, 0xC0, 0x80}));
  // The header's limits hold for the streamed path too.
  auto wide = decode_image_resized(ImageFormat::kPng, *encode_png_rgba(t::gradient(40000, 1)), kLimits,
                                   [](Dimensions) { return Dimensions{384, 1}; });
  // The picture needs only 160,000 bytes, so it is the side limit that refuses it.
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().message, "Image size 40000x1 exceeds the limit of 32768x32768");
}

// Mean absolute difference per channel.
double mean_difference(const RgbaImage& a, const RgbaImage& b) {
  double sum = 0;
  // Indexes `b` by the size of `a`, so both pictures must have the same dimensions.
  for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
  return sum / static_cast<double>(a.rgba.size());
}

TEST(ImageCodec, ReducedDecodesStayCloseToTheExactResize) {
  const RgbaImage picture = t::gradient(1600, 1000);
  const std::pair<ImageFormat, std::string> files[] = {
      {ImageFormat::kJpeg, t::make_jpeg(picture, 95)},
      {ImageFormat::kWebP, t::make_webp(picture)},
      {ImageFormat::kPng, *encode_png_rgba(picture)},
  };
  for (const auto& [format, bytes] : files) {
    SCOPED_TRACE(static_cast<int>(format));
    // From 1600x1000 the first two targets have floors of 384x240 and 768x480 and can be reduced;
    // JPEG takes 2/8 and 4/8. The last two have floors above the source, which rules a reduction
    // out.
    for (auto [w, h] : {std::pair{192u, 120u}, {384u, 240u}, {1000u, 625u}, {2000u, 1250u}}) {
      auto target = [&](Dimensions) { return Dimensions{w, h}; };
      auto reduced = decode_image_reduced(format, bytes, kLimits, target);
      auto exact = decode_image_resized(format, bytes, kLimits, target);
      ASSERT_TRUE(reduced.has_value()) << reduced.error().message;
      ASSERT_TRUE(exact.has_value()) << exact.error().message;
      ASSERT_EQ(reduced->width, w);
      ASSERT_EQ(reduced->height, h);
      // Allows for the codec's own scaler making the first step; PNG has no reduced decode and
      // takes the same path both times.
      EXPECT_LT(mean_difference(*reduced, *exact), 1.5) << w;
      // Nothing to gain without room for twice the target: the decode is the exact one.
      if (w * 2 >= 1600) {
        EXPECT_EQ(*reduced, *exact) << w;
      }
    }
  }
}

TEST(ImageCodec, MemoryEstimatesFollowTheDecodePath) {
  const RgbaImage picture = t::gradient(1200, 900);
  const Dimensions size{1200, 900}, to{120, 90};
  // 4,320,000 bytes, so the bound for the small estimates is 1,080,000.
  const uint64_t whole = 1200ull * 900 * 4;
  const std::string png = *encode_png_rgba(picture);
  const std::string jpeg = t::make_jpeg(picture);
  const std::string webp = t::make_webp(picture);
  const std::string bmp = t::make_bmp(picture, 32);
  // Streamed and reduced decodes hold a small part of the picture, whole decodes all of it.
  EXPECT_LT(decode_memory_estimate(ImageFormat::kPng, png, size, to, kLimits), whole / 4);
  // The target's floor is 240x180; two eighths give 300x225, so a baseline JPEG is estimated at
  // 76,800 bytes of decoder rows plus 94,800 for the resampler.
  EXPECT_LT(decode_memory_estimate(ImageFormat::kJpeg, jpeg, size, to, kLimits), whole / 4);
  // Estimated from the floor itself: 172,800 bytes of scaled picture, 153,600 of working rows and
  // 76,800 for the resampler make 403,200.
  EXPECT_LT(decode_memory_estimate(ImageFormat::kWebP, webp, size, to, kLimits), whole / 4);
  // BMP has no streamed route, so twice the whole picture is counted besides the resampler.
  EXPECT_GE(decode_memory_estimate(ImageFormat::kBmp, bmp, size, to, kLimits), whole);
}

// The last input holds a run of 255 across a 4-column picture and then a jump of 255 rows, which
// ends decoding; that has to give a picture, not an error.
TEST(ImageCodec, RunLengthBitmapsDecode) {
  const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00};
  // Bottom row: a run of 3 of index 1, end of line. Top row: 3 literal indices (padded), end.
  const std::string rle8("\x03\x01\x00\x00\x00\x03\x02\x00\x01\x00\x00\x01", 12);
  auto image = decode_dib(t::make_rle_dib(4, 2, 8, palette, rle8), {}, kLimits);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  // Rows come out top first: green, black, red, then the bottom row's three reds. The fourth
  // column has no run and stays 0 in all channels, alpha included.
  const std::vector<uint8_t> expected = {0,   255, 0, 255, 0,   0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0,
                                         255, 0,   0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0};
  EXPECT_EQ(image->rgba, expected);
  // RLE4 runs alternate the two nibbles of their byte.
  auto rle4 = decode_dib(t::make_rle_dib(4, 1, 4, palette, std::string("\x04\x12\x00\x01", 4)), {}, kLimits);
  ASSERT_TRUE(rle4.has_value()) << rle4.error().message;
  EXPECT_EQ(rle4->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255}));
  // Runs that run off the data or the picture stop there.
  EXPECT_TRUE(decode_dib(t::make_rle_dib(4, 2, 8, palette, std::string("\xFF\x01\x00\x02\xFF\xFF\x00", 7)), {}, kLimits)
                  .has_value());
}

TEST(ImageCodec, IcoTakesTheLargestEntry) {
  // The widest entry stands in the middle, so neither the first nor the last position wins by
  // chance. Height alone would pick the 7x7 entry; by area it is 54 pixels against 49.
  RgbaImage small = t::gradient(4, 4), large = t::gradient(9, 6);
  std::string ico = t::make_ico({{4, 4, 32, t::make_dib(small, 32, true)},
                                 {9, 6, 32, *encode_png_rgba(large)},
                                 {7, 7, 32, t::make_dib(t::gradient(7, 7), 32, true)}});
  auto image = decode_image(ImageFormat::kIco, ico, kLimits);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(*image, large);
}

TEST(ImageCodec, GifGivesItsFirstFrameOnATransparentScreen) {
  t::GifFrame first{1, 1, 2, 2, {0, 1, 2, 3}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, 3, false};
  // Covers the whole screen, so drawing it as well would fill the corners expected to be
  // transparent below.
  t::GifFrame second = t::grey_frame(4, 3, std::vector<uint8_t>(12, 9));
  std::string gif = t::make_gif(4, 3, {first, second});
  auto dims = read_dimensions(ImageFormat::kGif, gif, kLimits);
  ASSERT_TRUE(dims.has_value());
  EXPECT_EQ(dims->width, 4u);
  EXPECT_EQ(dims->height, 3u);
  auto image = decode_image(ImageFormat::kGif, gif, kLimits);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  auto px = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = image->rgba.data() + (size_t{y} * 4 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(px(1, 1), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(px(2, 1), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(px(1, 2), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(px(2, 2), (std::vector<int>{0, 0, 0, 0}));  // the transparent index
  EXPECT_EQ(px(3, 2), (std::vector<int>{0, 0, 0, 0}));

  // Interlaced rows land in their places.
  std::vector<uint8_t> greys;
  for (int y = 0; y < 10; ++y) greys.push_back(static_cast<uint8_t>(y * 20));
  t::GifFrame interlaced = t::grey_frame(1, 10, greys);
  // With ten rows, GIF interlacing stores them as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9; each must return
  // to its place, where row y has grey y * 20.
  interlaced.interlaced = true;
  auto column = decode_image(ImageFormat::kGif, t::make_gif(1, 10, {interlaced}), kLimits);
  ASSERT_TRUE(column.has_value());
  for (uint32_t y = 0; y < 10; ++y) EXPECT_EQ(column->rgba[y * 4], y * 20) << y;
}

TEST(ImageCodec, LimitsAndDamageAreErrors) {
  // A header announcing 40000 x 10 fails before any pixel is touched.
  std::string wide = *encode_png_rgba(t::gradient(2, 2));
  // Bytes 16 to 19 of a PNG are the big-endian width in IHDR, and 0x9C40 is 40000. The height
  // stays 2.
  wide[16] = 0, wide[17] = 0, wide[18] = 0x9C, wide[19] = 0x40;
  auto dims = read_dimensions(ImageFormat::kPng, wide, kLimits);
  ASSERT_FALSE(dims.has_value());
  EXPECT_EQ(dims.error().message, "Image size 40000x2 exceeds the limit of 32768x32768");
  EXPECT_FALSE(check_limits(8000, 7000, kLimits).has_value());  // 224,000,000 bytes
  // 7071 x 7071 x 4 is 199,996,164 bytes, just under the 201,326,592 allowed, so the byte limit is
  // bracketed from both sides.
  EXPECT_TRUE(check_limits(7071, 7071, kLimits).has_value());

  // An old-style (12-byte) DIB header announcing no columns.
  EXPECT_FALSE(decode_dib(std::string("\x0c\0\0\0\0\0\x09\0\x01\0\x18\0", 12), {}, kLimits).has_value());

  RgbaImage picture = t::gradient(16, 16);
  const std::pair<ImageFormat, std::string> files[] = {
      {ImageFormat::kPng, *encode_png_rgba(picture)},
      {ImageFormat::kWebP, t::make_webp(picture)},
      {ImageFormat::kTiff, t::make_tiff(picture)},
      {ImageFormat::kBmp, t::make_bmp(picture, 24)},
      {ImageFormat::kGif, t::make_gif(16, 16, {t::grey_frame(16, 16, std::vector<uint8_t>(256, 1))})},
      {ImageFormat::kIco, t::make_ico({{16, 16, 32, t::make_dib(picture, 32, true)}})},
  };
  for (const auto& [format, bytes] : files) {
    // Nothing at all, a broken-off header, and half of the file: the last keeps the start intact
    // and must be refused for the data it lacks.
    for (size_t keep : {size_t{0}, size_t{5}, bytes.size() / 2}) {
      EXPECT_FALSE(decode_image(format, std::string_view(bytes).substr(0, keep), kLimits).has_value())
          << static_cast<int>(format) << " cut to " << keep;
    }
  }
}

}  // namespace
}  // namespace nolvo::imaging
