#include "imaging/resample.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace nolvo::imaging {
namespace {

// The filter taps of every output sample along one axis: output k reads inputs
// first[k] .. first[k] + count[k] - 1 with weights[offset[k] ..], normalised.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;
  std::vector<float> weights;
  uint64_t total = 0;  // sum of the counts, for choosing the cheaper axis order
};

Taps make_taps(uint32_t n, uint32_t m) {
  Taps taps;
  taps.first.resize(m), taps.count.resize(m), taps.offset.resize(m);
  const double scale = static_cast<double>(n) / m;
  const double radius = std::max(1.0, scale);
  std::vector<double> w;
  for (uint32_t k = 0; k < m; ++k) {
    const double centre = (k + 0.5) * scale - 0.5;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - radius)));
    const int64_t hi = std::min<int64_t>(n - 1, static_cast<int64_t>(std::ceil(centre + radius)));
    w.clear();
    double sum = 0;
    int64_t first = -1;
    for (int64_t i = lo; i <= hi; ++i) {
      double weight = std::max(0.0, 1.0 - std::abs(static_cast<double>(i) - centre) / radius);
      if (weight <= 0 && first < 0) continue;  // leading zero weights
      if (first < 0) first = i;
      w.push_back(weight);
      sum += weight;
    }
    while (!w.empty() && w.back() <= 0) w.pop_back();
    if (w.empty() || sum <= 0) {
      // Only when the centre sits outside the image: take the nearest edge sample.
      first = std::clamp<int64_t>(std::llround(centre), 0, n - 1);
      w.assign(1, 1.0);
      sum = 1.0;
    }
    taps.first[k] = static_cast<uint32_t>(first);
    taps.count[k] = static_cast<uint32_t>(w.size());
    taps.offset[k] = static_cast<uint32_t>(taps.weights.size());
    for (double v : w) taps.weights.push_back(static_cast<float>(v / sum));
    taps.total += w.size();
  }
  return taps;
}

inline uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// Filters rows along x: `in` has `rows` rows of `in_width` pixels of type In (4 channels each).
template <class In, class Out>
void filter_rows(const In* in, uint32_t in_width, uint32_t rows, const Taps& taps, Out* out) {
  const uint32_t out_width = static_cast<uint32_t>(taps.first.size());
  for (uint32_t y = 0; y < rows; ++y) {
    const In* row = in + size_t{y} * in_width * 4;
    Out* dst = out + size_t{y} * out_width * 4;
    for (uint32_t k = 0; k < out_width; ++k) {
      const In* src = row + size_t{taps.first[k]} * 4;
      const float* w = taps.weights.data() + taps.offset[k];
      float r = 0, g = 0, b = 0, a = 0;
      for (uint32_t t = 0; t < taps.count[k]; ++t, src += 4) {
        r += w[t] * src[0], g += w[t] * src[1], b += w[t] * src[2], a += w[t] * src[3];
      }
      if constexpr (std::is_same_v<Out, uint8_t>) {
        dst[k * 4] = to_byte(r), dst[k * 4 + 1] = to_byte(g), dst[k * 4 + 2] = to_byte(b), dst[k * 4 + 3] = to_byte(a);
      } else {
        dst[k * 4] = r, dst[k * 4 + 1] = g, dst[k * 4 + 2] = b, dst[k * 4 + 3] = a;
      }
    }
  }
}

// Filters columns along y: `in` has rows of `width` pixels; output row k mixes input rows.
template <class In, class Out>
void filter_columns(const In* in, uint32_t width, const Taps& taps, Out* out) {
  const size_t row_len = size_t{width} * 4;
  std::vector<float> acc(row_len);
  for (uint32_t k = 0; k < taps.first.size(); ++k) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = taps.weights.data() + taps.offset[k];
    for (uint32_t t = 0; t < taps.count[k]; ++t) {
      const In* src = in + (size_t{taps.first[k]} + t) * row_len;
      const float weight = w[t];
      for (size_t i = 0; i < row_len; ++i) acc[i] += weight * src[i];
    }
    Out* dst = out + size_t{k} * row_len;
    for (size_t i = 0; i < row_len; ++i) {
      if constexpr (std::is_same_v<Out, uint8_t>) {
        dst[i] = to_byte(acc[i]);
      } else {
        dst[i] = acc[i];
      }
    }
  }
}

}  // namespace

Dimensions fit_box(uint32_t width, uint32_t height, uint32_t box) {
  const double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [ratio](uint32_t v) {
    return static_cast<uint32_t>(std::max(1.0, std::round(v * ratio)));
  };
  return {side(width), side(height)};
}

RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height) {
  if (image.width == width && image.height == height) return image;
  RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  if (image.width == width) {
    filter_columns(image.rgba.data(), width, make_taps(image.height, height), out.rgba.data());
    return out;
  }
  if (image.height == height) {
    filter_rows(image.rgba.data(), image.width, height, make_taps(image.width, width), out.rgba.data());
    return out;
  }
  const Taps across = make_taps(image.width, width);
  const Taps down = make_taps(image.height, height);
  // Either order gives the same picture; run the one with fewer multiplications.
  const uint64_t rows_first = across.total * image.height + down.total * width;
  const uint64_t columns_first = down.total * image.width + across.total * height;
  if (rows_first <= columns_first) {
    std::vector<float> mid(size_t{width} * image.height * 4);
    filter_rows(image.rgba.data(), image.width, image.height, across, mid.data());
    filter_columns(mid.data(), width, down, out.rgba.data());
  } else {
    std::vector<float> mid(size_t{image.width} * height * 4);
    filter_columns(image.rgba.data(), image.width, down, mid.data());
    filter_rows(mid.data(), image.width, height, across, out.rgba.data());
  }
  return out;
}

}  // namespace nolvo::imaging
