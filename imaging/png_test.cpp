#include "imaging/png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "imaging/data_url.hpp"

namespace nolvo::imaging {
namespace {

RgbaImage gradient(uint32_t w, uint32_t h) {
  RgbaImage image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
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

TEST(DataUrl, PrefixesMimeAndPaddedBase64) {
  EXPECT_EQ(png_data_url("ab"), "data:image/png;base64,YWI=");
  EXPECT_EQ(data_url("image/svg+xml", "<svg/>"), "data:image/svg+xml;base64,PHN2Zy8+");
}

// A PNG with one chunk per (name, data), CRCs included, built without libpng.
std::string png_file(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  for (const auto& [name, data] : chunks) {
    std::string body = name + data;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xFF);
    out += body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xFF);
  }
  return out;
}

TEST(Png, SixteenBitSamplesAreScaledAsStored) {
  // 2 x 1, 16-bit RGBA, no gAMA or sRGB chunk: 0x8080 must read 128, not a gamma-converted value.
  std::string raw("\0", 1);
  for (uint16_t v : {0x8080, 0x4040, 0xC0C0, 0xFFFF, 0x0000, 0xFFFF, 0x2020, 0x8080}) {
    raw += static_cast<char>(v >> 8), raw += static_cast<char>(v & 0xFF);
  }
  std::string idat(compressBound(raw.size()), '\0');
  uLongf idat_size = idat.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(idat.data()), &idat_size, reinterpret_cast<const Bytef*>(raw.data()),
                     raw.size()),
            Z_OK);
  idat.resize(idat_size);
  std::string ihdr("\0\0\0\2\0\0\0\1\x10\x06\0\0\0", 13);
  auto image = decode_png_rgba(png_file({{"IHDR", ihdr}, {"IDAT", idat}, {"IEND", ""}}));
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(image->rgba, (std::vector<uint8_t>{128, 64, 192, 255, 0, 255, 32, 128}));
}

}  // namespace
}  // namespace nolvo::imaging
