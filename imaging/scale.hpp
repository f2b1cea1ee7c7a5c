#pragma once
// Resampling RGBA pictures.

#include <cstdint>

#include "imaging/rgba_image.hpp"

namespace nolvo::imaging {

// `image` resampled to `width` x `height` with a box filter: each target pixel is the
// area-weighted mean of the source pixels it covers, in premultiplied alpha so that transparent
// pixels lend no colour. Enlarging repeats pixels. Requires: a non-empty `image` with a buffer of
// width * height * 4 bytes, and a non-zero target.
RgbaImage scale_box(const RgbaImage& image, uint32_t width, uint32_t height);

}  // namespace nolvo::imaging
