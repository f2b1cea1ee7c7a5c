#pragma once
// JPEG decoding with libjpeg-turbo.

#include <string_view>

#include "imaging/codec.hpp"

namespace nolvo::imaging {

// Width and height from the frame header, read by libjpeg without decoding any scan.
Result<Dimensions> jpeg_dimensions(std::string_view bytes, const DecoderLimits& limits);

// The picture as 8-bit RGBA (grey and CMYK converted). libjpeg's working memory is capped at
// `limits.max_alloc`.
Result<RgbaImage> decode_jpeg(std::string_view bytes, const DecoderLimits& limits);

}  // namespace nolvo::imaging
