/*
 * Resizes pictures with a triangle filter in two passes, columns first and then rows. The windows
 * and weights of both axes are worked out once, in the constructor. push_row then takes source
 * rows strictly from the top: it opens the output rows whose window has been reached, adds the
 * weighted source row to every open one, and passes the completed ones to emit, which filters them
 * along x into the result. Sums stay in float through both passes, so rounding happens once, at
 * the end. finish moves the picture out, so it ends the use of a resizer.
 */
#include "imaging/resample.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "base/cpu_features.hpp"

namespace nolvo::imaging {

// The filter taps of every output sample along one axis: output k reads inputs
// first[k] .. first[k] + count[k] - 1 with weights[offset[k] ..], normalised.
struct TriangleResizer::Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  // Windows near an edge are shorter, so weights lie end to end in one array and each output needs
  // its own starting point.
  std::vector<uint32_t> offset;
  std::vector<float> weights;
};

namespace {

using Taps = TriangleResizer::Taps;

// Requires n and m above 0. For n = 4, m = 2 the scale and radius are 2; output 0 is centred at
// 0.5 and weighs samples 0, 1, 2 by .75, .75, .25. Sample 3 gets zero and is trimmed, and dividing
// by 1.75 makes the rest sum to one.
Taps make_taps(uint32_t n, uint32_t m) {
  Taps taps;
  taps.first.resize(m), taps.count.resize(m), taps.offset.resize(m);
  const double scale = static_cast<double>(n) / m;
  // When enlarging, a radius equal to the scale could leave a centre between two samples reaching
  // neither; 1 lets it blend its neighbours.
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
      // Zero weights are trimmed at both ends because push_row opens an output row at its first
      // tap and closes it at its last; a zero tap would hold its buffer for nothing.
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
    // Dividing by the sum keeps edges at full brightness: enlarging 2 to 4, output 0 sees only
    // sample 0 with weight .75, which becomes 1.
    for (double v : w) taps.weights.push_back(static_cast<float>(v / sum));
  }
  return taps;
}

// Adding a half before the cast truncates rounds to nearest. The clamp must come first, since
// casting a float outside the range of the type is undefined.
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

// acc[i] += weight * src[i]: the hot loop of the column pass, built for AVX2 as well and chosen
// by the processor at the call (not target_clones: its ifunc resolver runs at every start, and
// before the thread sanitizer's runtime is set up).
__attribute__((target("avx2"))) void accumulate_avx2(float* acc, const uint8_t* src, float weight, size_t n) {
  for (size_t i = 0; i < n; ++i) acc[i] += weight * src[i];
}

void accumulate_plain(float* acc, const uint8_t* src, float weight, size_t n) {
  for (size_t i = 0; i < n; ++i) acc[i] += weight * src[i];
}

void accumulate(float* acc, const uint8_t* src, float weight, size_t n) {
  // AVX2 instructions fault on a processor without them, so the check has to guard the call. Keep
  // both loops alike, or results would depend on the machine.
  if (has_avx2()) {
    accumulate_avx2(acc, src, weight, n);
  } else {
    accumulate_plain(acc, src, weight, n);
  }
}

}  // namespace

Dimensions fit_box(uint32_t width, uint32_t height, uint32_t box) {
  const double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  // A thin side can round to 0 and is raised to 1: 1000 x 1 in a box of 384 has ratio 0.384.
  auto side = [ratio](uint32_t v) { return static_cast<uint32_t>(std::max(1.0, std::round(v * ratio))); };
  return {side(width), side(height)};
}

RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height) {
  if (image.width == width && image.height == height) return image;
  TriangleResizer resizer(image.width, image.height, width, height);
  for (uint32_t y = 0; y < image.height; ++y) resizer.push_row(image.rgba.data() + size_t{y} * image.width * 4);
  return resizer.finish();
}

TriangleResizer::TriangleResizer(uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height)
    : across_(std::make_unique<Taps>(make_taps(in_width, out_width))),
      down_(std::make_unique<Taps>(make_taps(in_height, out_height))),
      in_width_(in_width),
      out_{out_width, out_height, std::vector<uint8_t>(size_t{out_width} * out_height * 4)} {}

// Defined here, where Taps is complete, because unique_ptr needs the full type to delete it.
TriangleResizer::~TriangleResizer() = default;

void TriangleResizer::push_row(const uint8_t* rgba) {
  const uint32_t y = next_in_++;
  const size_t row_len = size_t{in_width_} * 4;
  // Open the output rows whose window starts here; windows move down monotonically.
  while (next_out_ < down_->first.size() && down_->first[next_out_] <= y) {
    std::vector<float> sums;
    if (!spare_.empty()) {
      sums = std::move(spare_.back());
      spare_.pop_back();
    }
    // A reused buffer still holds the sums of an earlier row; assign clears them and keeps its
    // storage.
    sums.assign(row_len, 0.0f);
    open_.push_back({next_out_++, std::move(sums)});
  }
  for (Pending& pending : open_) {
    const uint32_t k = pending.row;
    // Cannot wrap below zero, because a row is opened only once y has reached its first tap.
    const uint32_t t = y - down_->first[k];
    if (t < down_->count[k]) accumulate(pending.sums.data(), rgba, down_->weights[down_->offset[k] + t], row_len);
  }
  while (!open_.empty()) {
    const uint32_t k = open_.front().row;
    // Window ends never move back from one output row to the next, so if the front row still
    // waits, those behind it do too.
    if (down_->first[k] + down_->count[k] - 1 > y) break;
    emit(open_.front());
    // Only after emit has read the sums may the buffer be given away.
    spare_.push_back(std::move(open_.front().sums));
    open_.pop_front();
  }
}

void TriangleResizer::emit(Pending& pending) {
  filter_rows(pending.sums.data(), in_width_, 1, *across_, out_.rgba.data() + size_t{pending.row} * out_.width * 4);
}

RgbaImage TriangleResizer::finish() { return std::move(out_); }

}  // namespace nolvo::imaging
