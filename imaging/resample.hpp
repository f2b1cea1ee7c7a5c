#pragma once
// Resampling with the separable triangle (linear) filter.

#include <cstdint>

#include "imaging/codec.hpp"
#include "imaging/rgba_image.hpp"

namespace nolvo::imaging {

// The size of `width` x `height` scaled to touch a `box` x `box` square on one side:
// ratio = min(box / width, box / height); each side is side * ratio rounded to nearest (halves
// away from zero), at least 1. Requires: non-zero sides and box.
Dimensions fit_box(uint32_t width, uint32_t height, uint32_t box);

// `image` resampled to `width` x `height`, one axis after the other. Along an axis of input
// length n and output length m, output sample k is centred at (k + 0.5) * n / m - 0.5 and takes
// the input samples within s = max(1, n / m) of it that lie inside the image, each weighed by
// max(0, 1 - |distance| / s), divided by the sum of the weights and rounded to nearest. Each
// channel is filtered alone. Requires: a non-empty `image` and a non-zero target.
RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height);

}  // namespace nolvo::imaging
