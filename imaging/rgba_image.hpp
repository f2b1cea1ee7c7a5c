#pragma once
// A picture as 8-bit RGBA pixels, rows top to bottom, no padding between rows.

#include <cstdint>
#include <vector>

namespace nolvo::imaging {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace nolvo::imaging
