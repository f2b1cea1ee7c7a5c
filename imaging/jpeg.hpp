#pragma once
// JPEG in memory with libjpeg-turbo: decoding baseline and progressive JPEG to 8-bit RGBA.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "imaging/rgba_image.hpp"

namespace nolvo::imaging {

// Decodes `jpeg` to 8-bit RGBA (alpha 255). A side of 0 or above `max_side` is refused before any
// pixel buffer is allocated, and the decoder's own working memory is capped. Fails with the
// decoder's message.
Result<RgbaImage> decode_jpeg_rgba(std::string_view jpeg, uint32_t max_side = 1024);

// True when `bytes` begin with the JPEG start-of-image marker (FF D8 FF).
bool has_jpeg_signature(std::string_view bytes);

}  // namespace nolvo::imaging
