#pragma once
// BMP files and device-independent bitmaps (DIBs), the pixel format inside BMP files, ICO
// entries and the Windows clipboard: 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed, with
// bit-field masks or run-length encoded (4 and 8 bits), bottom-up or top-down.

#include <optional>
#include <string_view>

#include "imaging/codec.hpp"

namespace nolvo::imaging {

// How a DIB is laid out in its container.
struct DibLayout {
  // Offset of the pixel rows from the start of the DIB; absent when they follow the header,
  // masks and palette directly (a packed DIB).
  std::optional<uint64_t> pixels_at;
  // An icon's DIB: the header's height counts the colour rows and the 1-bit AND mask below them.
  bool icon = false;
};

// Width and height from the DIB header at the start of `dib`.
Result<Dimensions> dib_dimensions(std::string_view dib, const DibLayout& layout, const DecoderLimits& limits);

// The DIB at the start of `dib` as 8-bit RGBA. 32-bit pixels keep their alpha unless it is zero
// throughout (then opaque, or the icon's AND mask decides).
Result<RgbaImage> decode_dib(std::string_view dib, const DibLayout& layout, const DecoderLimits& limits);

// A BMP file: the 14-byte file header ("BM", size, offset of the pixels) in front of a DIB.
Result<Dimensions> bmp_dimensions(std::string_view bytes, const DecoderLimits& limits);
Result<RgbaImage> decode_bmp(std::string_view bytes, const DecoderLimits& limits);

}  // namespace nolvo::imaging
