/*
 * Checks the PNG encoder and decoder against each other and against streams built by hand. Round
 * trips of a generated picture show that no pixel changes, while a walk over the encoded chunks
 * shows what was written beside the pixels. The refusal tests try a limit from both sides where
 * they can, so that the comparison itself is pinned down. Streams the encoder does not write, such
 * as 16-bit samples or a header claiming a huge picture, come from the fixtures.
 */
#include "imaging/png.hpp"

#include <gtest/gtest.h>

#include "imaging/data_url.hpp"
#include "imaging/testing/image_fixtures.hpp"

namespace nolvo::imaging {
namespace {

RgbaImage gradient(uint32_t w, uint32_t h) {
  RgbaImage image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  // The i / 13 term keeps the bytes from repeating every 256: byte 256 is 1792 + 19, stored as 19,
  // where i * 7 alone would give 0 again.
  for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return image;
}

// Names of the chunks of a PNG file, in order.
std::vector<std::string> chunks(const std::string& png) {
  std::vector<std::string> out;
  for (size_t pos = 8; pos + 8 <= png.size();) {
    uint32_t len = (uint8_t(png[pos]) << 24) | (uint8_t(png[pos + 1]) << 16) | (uint8_t(png[pos + 2]) << 8) |
                   uint8_t(png[pos + 3]);
    out.push_back(png.substr(pos + 4, 4));
    // Length, name and checksum take 4 bytes each around the data, so IHDR with its 13 bytes moves
    // pos from 8 to 33.
    pos += 12 + len;
  }
  return out;
}

TEST(Png, RoundTripKeepsEveryPixelAndWritesNoProfileOrExif) {
  for (auto [w, h] : {std::pair{1u, 1u}, {16u, 16u}, {257u, 3u}}) {
    RgbaImage image = gradient(w, h);
    Result<std::string> png = encode_png_rgba(image);
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_TRUE(has_png_signature(*png));
    EXPECT_EQ(chunks(*png).front(), "IHDR");
    EXPECT_EQ(chunks(*png).back(), "IEND");
    for (const std::string& name : chunks(*png)) {
      EXPECT_NE(name, "iCCP");
      EXPECT_NE(name, "eXIf");
    }
    Result<RgbaImage> back = decode_png_rgba(*png);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, image);
  }
}

TEST(Png, EncodeRefusesEmptyOrMismatchedBuffers) {
  EXPECT_FALSE(encode_png_rgba(0, 0, {}));
  std::vector<uint8_t> pixels(16 * 4);
  EXPECT_FALSE(encode_png_rgba(4, 5, pixels));
  // 4 x 4 needs exactly 64 bytes, so 63 is one byte short.
  EXPECT_FALSE(encode_png_rgba(4, 4, std::span(pixels).first(63)));
  EXPECT_TRUE(encode_png_rgba(4, 4, pixels));
}

TEST(Png, DecodeRefusesDamagedAndOversizedPictures) {
  EXPECT_FALSE(decode_png_rgba(""));
  EXPECT_FALSE(decode_png_rgba(std::string("\x89PNG\r\n\x1a\n garbage")));
  std::string png = *encode_png_rgba(gradient(40, 2));
  EXPECT_FALSE(decode_png_rgba(png, 39));
  EXPECT_TRUE(decode_png_rgba(png, 40));
  EXPECT_FALSE(decode_png_rgba(std::string_view(png).substr(0, png.size() / 2)));
}

TEST(Png, DecodeWithinABudgetJudgesTheHeaderAlone) {
  // 20000 x 20000 pixels need 1.6 GB: refused before anything is allocated, whatever follows.
  std::string huge = testing::png_from_rows(20000, 20000, 8, 6, std::string(16, '\0'));
  auto refused = decode_png_rgba_within(huge, uint64_t{512} << 20);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Memory limit exceeded"), std::string::npos) << refused.error().message;
  // No bound on a side of its own: a 3000 x 1 picture (beyond decode_png_rgba's default) decodes.
  std::string wide = *encode_png_rgba(gradient(3000, 1));
  EXPECT_FALSE(decode_png_rgba(wide));
  EXPECT_TRUE(decode_png_rgba_within(wide, uint64_t{512} << 20));
  // 12000 bytes would hold the pixels alone; the row table counts too and tips it over.
  EXPECT_FALSE(decode_png_rgba_within(wide, 3000 * 4));
}

TEST(DataUrl, PrefixesMimeAndPaddedBase64) {
  EXPECT_EQ(png_data_url("ab"), "data:image/png;base64,YWI=");
  EXPECT_EQ(data_url("image/svg+xml", "<svg/>"), "data:image/svg+xml;base64,PHN2Zy8+");
}

TEST(Png, SixteenBitSamplesAreScaledAsStored) {
  // 2 x 1, 16-bit RGBA, no gAMA or sRGB chunk: 0x8080 must read 128, not a gamma-converted value.
  std::string raw("\0", 1);
  // Samples are stored high byte first. Each value is a byte times 257 (0x4040 is 64 * 257), so
  // scaling to 8 bits is exact.
  for (uint16_t v : {0x8080, 0x4040, 0xC0C0, 0xFFFF, 0x0000, 0xFFFF, 0x2020, 0x8080}) {
    raw += static_cast<char>(v >> 8), raw += static_cast<char>(v & 0xFF);
  }
  auto image = decode_png_rgba(testing::png_from_rows(2, 1, 16, 6, raw));
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(image->rgba, (std::vector<uint8_t>{128, 64, 192, 255, 0, 255, 32, 128}));
}

}  // namespace
}  // namespace nolvo::imaging
