#pragma once
// PNG in memory with libpng: encoding 8-bit RGBA and decoding any PNG to 8-bit RGBA.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "imaging/rgba_image.hpp"

namespace nolvo::imaging {

// Encodes `rgba` (width * height * 4 bytes, rows top down) as a non-interlaced 8-bit RGBA PNG with
// fast compression and adaptive row filtering; no colour profile, no Exif. Fails on an empty
// picture, a buffer of the wrong length, or with libpng's message.
Result<std::string> encode_png_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

inline Result<std::string> encode_png_rgba(const RgbaImage& image) {
  return encode_png_rgba(image.width, image.height, image.rgba);
}

// Receives the encoded bytes piece by piece; an error stops the encoding with its text.
using PngSink = std::function<Result<void>(std::string_view bytes)>;

// encode_png_rgba, handing the bytes to `sink` as libpng produces them instead of keeping them.
Result<void> write_png_rgba(const RgbaImage& image, const PngSink& sink);

// Width and height from the IHDR chunk alone.
Result<std::pair<uint32_t, uint32_t>> png_dimensions(std::string_view png);

// Decodes `png` to 8-bit RGBA. A side of 0 or above `max_side` is refused before any pixel buffer
// is allocated, so a damaged header cannot ask for a huge one. Fails with libpng's message.
Result<RgbaImage> decode_png_rgba(std::string_view png, uint32_t max_side = 1024);

// Decodes `png` to 8-bit RGBA with no bound on the sides of its own; a picture whose pixels (and
// row table) would need more than `max_bytes` is refused from its header, before allocating.
Result<RgbaImage> decode_png_rgba_within(std::string_view png, uint64_t max_bytes);

// Receives the size of a picture about to be decoded row by row; an error stops the decoding.
using PngStart = std::function<Result<void>(uint32_t width, uint32_t height)>;
// Receives each row, top to bottom, as width * 4 bytes of 8-bit RGBA valid during the call.
using PngRowSink = std::function<void(const uint8_t* rgba)>;

// decode_png_rgba one row at a time into `on_row`, holding one row of pixels, never the picture.
// An interlaced PNG (whose rows only come whole after its last pass) is decoded whole and then
// handed over row by row. Sides of 0 or above `max_side` are refused from the header.
Result<void> decode_png_rows(std::string_view png, uint32_t max_side, const PngStart& on_start,
                             const PngRowSink& on_row);

// True when the IHDR chunk announces Adam7 interlacing. Requires: png_dimensions succeeds.
bool png_is_interlaced(std::string_view png);

// True when `bytes` begin with the 8-byte PNG signature.
bool has_png_signature(std::string_view bytes);

}  // namespace nolvo::imaging
