#pragma once
// Resampling with the separable triangle (linear) filter.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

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

// resize_triangle fed one source row at a time, so a decoder can stream into it and the source
// picture is never held whole: the column pass accumulates each row into the few output rows it
// reaches, and each output row gets its row pass as soon as its last source row has come.
class TriangleResizer {
 public:
  // Requires: non-zero sizes.
  TriangleResizer(uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height);
  ~TriangleResizer();
  TriangleResizer(const TriangleResizer&) = delete;
  TriangleResizer& operator=(const TriangleResizer&) = delete;

  // The next source row, in_width * 4 bytes of RGBA. Requires: fewer than in_height rows so far.
  void push_row(const uint8_t* rgba);

  // The picture. Requires: all in_height rows pushed.
  RgbaImage finish();

  struct Taps;  // the filter taps along one axis

 private:
  struct Pending {
    uint32_t row;             // the output row it becomes
    std::vector<float> sums;  // in_width * 4 weighted sums so far
  };

  void emit(Pending& pending);

  std::unique_ptr<Taps> across_, down_;
  uint32_t in_width_;
  uint32_t next_in_ = 0;   // source rows pushed so far
  uint32_t next_out_ = 0;  // first output row not yet opened
  std::deque<Pending> open_;
  std::vector<std::vector<float>> spare_;
  RgbaImage out_;
};

}  // namespace nolvo::imaging
