#pragma once
// ICO files: the directory's largest entry, a PNG or a DIB with its AND mask.

#include <string_view>

#include "imaging/codec.hpp"

namespace nolvo::imaging {

// Width and height of the largest entry, from the entry's own header.
Result<Dimensions> ico_dimensions(std::string_view bytes, const DecoderLimits& limits);

// The largest entry (most pixels, then most bits per pixel) as 8-bit RGBA.
Result<RgbaImage> decode_ico(std::string_view bytes, const DecoderLimits& limits);

}  // namespace nolvo::imaging
