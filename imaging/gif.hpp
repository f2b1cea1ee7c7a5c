#pragma once
// GIF decoding with giflib: the first frame only, read record by record (never the whole file
// into giflib's saved images), placed on a transparent canvas of the logical screen size.

#include <memory>
#include <string_view>

#include "imaging/codec.hpp"

struct GifFileType;

namespace nolvo::imaging {

// A GIF whose header and logical screen have been read. Borrows the bytes it was opened on.
class GifReader {
 public:
  // Reads the header; fails with giflib's reason.
  static Result<GifReader> open(std::string_view bytes);

  GifReader(GifReader&&) noexcept;
  GifReader& operator=(GifReader&&) noexcept;
  ~GifReader();

  uint32_t screen_width() const;
  uint32_t screen_height() const;

  // Decodes the first frame onto a transparent screen-sized canvas. Requires: a screen that
  // passed check_limits(). Fails with giflib's reason or on a frame that breaks `limits`.
  Result<RgbaImage> decode_first_frame(const DecoderLimits& limits);

  struct Source;  // the bytes and the read position giflib's read callback advances

 private:
  GifReader(std::unique_ptr<Source> source, GifFileType* gif);

  std::unique_ptr<Source> source_;  // giflib reads through it; must outlive gif_
  GifFileType* gif_;
};

// Width and height of the logical screen.
Result<Dimensions> gif_dimensions(std::string_view bytes, const DecoderLimits& limits);

Result<RgbaImage> decode_gif(std::string_view bytes, const DecoderLimits& limits);

}  // namespace nolvo::imaging
