#pragma once
// Pictures in every decoded format, written by the formats' own libraries (or by hand for BMP
// and ICO), for tests, fuzz seeds and benchmarks.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace nolvo::imaging::testing {

// A picture whose pixels vary in every channel.
RgbaImage gradient(uint32_t width, uint32_t height);

// A baseline JPEG of `image` (alpha dropped) at `quality`.
std::string make_jpeg(const RgbaImage& image, int quality = 90);

// A CMYK JPEG as Adobe programs write it (values inverted, Adobe marker), of `cmyk` (width *
// height * 4 bytes, already inverted).
std::string make_cmyk_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& cmyk);

// A lossless WebP of `image`.
std::string make_webp(const RgbaImage& image);

// An uncompressed RGBA TIFF of `image`.
std::string make_tiff(const RgbaImage& image);

// A GIF frame: its place on the screen, palette indices row by row, and its colour table.
struct GifFrame {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;  // 0xRRGGBB, 2 to 256 entries (a power of two)
  int transparent = -1;           // index made transparent by a graphic control extension
  bool interlaced = false;
};

// A GIF89a of a `width` x `height` screen with these frames and no global colour table.
std::string make_gif(uint16_t width, uint16_t height, const std::vector<GifFrame>& frames);

// A grey GIF frame covering a whole `width` x `height` screen, one index per grey level.
GifFrame grey_frame(uint16_t width, uint16_t height, const std::vector<uint8_t>& greys);

// A DIB (header, then pixels) of `image` at 24 or 32 bits per pixel, bottom-up. With `icon`
// the height is doubled and an AND mask follows, its bits set where alpha is 0.
std::string make_dib(const RgbaImage& image, int bits, bool icon = false);

// A bottom-up run-length DIB (RLE8 with `bits` 8, RLE4 with 4) of `width` x `height` with this
// palette (0xRRGGBB) and these encoded bytes.
std::string make_rle_dib(uint32_t width, uint32_t height, int bits, const std::vector<uint32_t>& palette,
                         const std::string& runs);

// A BMP file: the 14-byte file header in front of make_dib().
std::string make_bmp(const RgbaImage& image, int bits);

// An ICO file holding these entries (PNG bytes or icon DIBs) with their declared sizes.
struct IcoEntry {
  uint32_t width = 0, height = 0;
  uint16_t bits = 32;
  std::string bytes;
};
std::string make_ico(const std::vector<IcoEntry>& entries);

// A PNG file of these chunks (name, data) in order, lengths and CRCs added, built without libpng.
std::string png_from_chunks(const std::vector<std::pair<std::string, std::string>>& chunks);

// A PNG of `width` x `height` at `depth` bits of colour type `colour` from its raw rows (each led
// by its filter byte), compressed whole into one IDAT; `extra` chunks (PLTE, tRNS) go before it.
std::string png_from_rows(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, std::string_view rows,
                          const std::vector<std::pair<std::string, std::string>>& extra = {});

// As png_from_rows for an Adam7-interlaced PNG: `rows` are the reduced rows of the seven passes
// in order, each led by its filter byte.
std::string png_from_adam7_rows(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, std::string_view rows);

}  // namespace nolvo::imaging::testing
