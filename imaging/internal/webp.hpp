#pragma once
// WebP decoding with libwebp; an animation gives its first frame on the full canvas.

#include <string_view>

#include "imaging/codec.hpp"

namespace nolvo::imaging {

// The canvas width and height from the RIFF header and its first chunk.
Result<Dimensions> webp_dimensions(std::string_view bytes, const DecoderLimits& limits);

Result<RgbaImage> decode_webp(std::string_view bytes, const DecoderLimits& limits);

// A still picture decoded through libwebp's scaler straight to `to`, so the full-size pixels
// are never held; an animation (whose frames compose on a full canvas) as decode_webp. The
// limits apply to the full size. Requires: `to` no larger than the picture, sides non-zero.
Result<RgbaImage> decode_webp_scaled(std::string_view bytes, const DecoderLimits& limits, Dimensions to);

// True for an animation. Requires: webp_dimensions succeeds.
bool webp_is_animated(std::string_view bytes);

}  // namespace nolvo::imaging
