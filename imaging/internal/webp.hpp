#pragma once
// WebP decoding with libwebp; an animation gives its first frame on the full canvas.

#include <string_view>

#include "imaging/codec.hpp"

namespace nolvo::imaging {

// The canvas width and height from the RIFF header and its first chunk.
Result<Dimensions> webp_dimensions(std::string_view bytes, const DecoderLimits& limits);

Result<RgbaImage> decode_webp(std::string_view bytes, const DecoderLimits& limits);

}  // namespace nolvo::imaging
