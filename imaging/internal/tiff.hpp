#pragma once
// TIFF decoding with libtiff (first directory, through its RGBA interface).

#include <string_view>

#include "imaging/codec.hpp"

namespace nolvo::imaging {

// Width and height of the first directory.
Result<Dimensions> tiff_dimensions(std::string_view bytes, const DecoderLimits& limits);

// The first directory as 8-bit RGBA. libtiff's single allocations are capped at `limits.max_alloc`.
Result<RgbaImage> decode_tiff(std::string_view bytes, const DecoderLimits& limits);

}  // namespace nolvo::imaging
