#pragma once
// The default window icon: the application icon's 32 x 32 image as RGBA pixels.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace nolvo::config {

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom

  friend bool operator==(const Icon&, const Icon&) = default;
};

// Decodes a PNG image to RGBA; the decoder's message on failure.
Result<Icon> decode_png_rgba(std::string_view png);

// The embedded application icon decoded; absent (after a logged warning) when it cannot be.
std::optional<Icon> load_default_icon();

}  // namespace nolvo::config
