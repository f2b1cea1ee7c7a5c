#include "imaging/scale.hpp"

#include <algorithm>
#include <vector>

namespace nolvo::imaging {
namespace {

// Per target position along one axis: the first source index and the weights of the source
// pixels covered, in units of 1 / `to` of a source pixel (they sum to `from`).
struct Span {
  uint32_t first;
  std::vector<uint32_t> weights;
};

std::vector<Span> spans(uint32_t from, uint32_t to) {
  std::vector<Span> out(to);
  for (uint32_t i = 0; i < to; ++i) {
    // Target pixel i covers [i * from, (i + 1) * from) in units of 1 / to of a source pixel.
    uint64_t begin = uint64_t{i} * from;
    uint64_t end = begin + from;
    uint32_t first = static_cast<uint32_t>(begin / to);
    out[i].first = first;
    for (uint64_t s = first; s * to < end; ++s) {
      uint64_t lo = std::max(begin, s * to);
      uint64_t hi = std::min(end, (s + 1) * to);
      out[i].weights.push_back(static_cast<uint32_t>(hi - lo));
    }
  }
  return out;
}

}  // namespace

RgbaImage scale_box(const RgbaImage& image, uint32_t width, uint32_t height) {
  if (image.width == width && image.height == height) return image;
  std::vector<Span> xs = spans(image.width, width);
  std::vector<Span> ys = spans(image.height, height);
  RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  const uint8_t* src = image.rgba.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Sums of premultiplied colour and of alpha, weighted by covered area.
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (size_t j = 0; j < ys[y].weights.size(); ++j) {
        const uint8_t* row = src + (size_t{ys[y].first} + j) * image.width * 4;
        for (size_t i = 0; i < xs[x].weights.size(); ++i) {
          double w = double(ys[y].weights[j]) * xs[x].weights[i];
          const uint8_t* p = row + (size_t{xs[x].first} + i) * 4;
          double pa = p[3] * w;
          r += p[0] * pa;
          g += p[1] * pa;
          b += p[2] * pa;
          a += pa;
          area += w;
        }
      }
      uint8_t* q = &out.rgba[(size_t{y} * width + x) * 4];
      if (a > 0) {
        q[0] = static_cast<uint8_t>(std::min(255.0, r / a + 0.5));
        q[1] = static_cast<uint8_t>(std::min(255.0, g / a + 0.5));
        q[2] = static_cast<uint8_t>(std::min(255.0, b / a + 0.5));
      }
      q[3] = static_cast<uint8_t>(std::min(255.0, a / area + 0.5));
    }
  }
  return out;
}

}  // namespace nolvo::imaging
