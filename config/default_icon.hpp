#pragma once
// The default window icon: the application icon's 32 x 32 image as RGBA pixels.

#include <optional>

#include "imaging/rgba_image.hpp"

namespace nolvo::config {

using Icon = imaging::RgbaImage;

// The embedded application icon decoded; absent (after a logged warning) when it cannot be.
std::optional<Icon> load_default_icon();

}  // namespace nolvo::config
