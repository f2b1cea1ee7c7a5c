#pragma once
// The image codec layer: format detection, header-only dimensions and decoding to 8-bit RGBA
// for PNG, JPEG, GIF, WebP, BMP, ICO and TIFF, all under one set of decoder limits.
//
// Sixteen-bit sources are reduced to 8 bits per channel; CMYK JPEGs are converted to RGB.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "imaging/rgba_image.hpp"

namespace nolvo::imaging {

enum class ImageFormat { kPng, kJpeg, kGif, kWebP, kBmp, kIco, kTiff };

// Bounds every decoder respects before it allocates pixels: each side and the bytes a decoder
// may allocate (the RGBA output included).
struct DecoderLimits {
  uint32_t max_width = 32768;
  uint32_t max_height = 32768;
  uint64_t max_alloc = 192ull << 20;
};

struct Dimensions {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The format named by a file extension (without the dot, any ASCII case), if any.
std::optional<ImageFormat> format_from_extension(std::string_view extension);

// The format whose signature `head` starts with, if any. 12 bytes are enough for every format.
std::optional<ImageFormat> sniff_format(std::string_view head);

// The format of a file: a recognised signature replaces the extension's guess.
std::optional<ImageFormat> detect_format(std::optional<ImageFormat> guess, std::string_view head);

// Fails unless `width` x `height` fits `limits` (both sides and width * height * 4 bytes).
Result<void> check_limits(uint32_t width, uint32_t height, const DecoderLimits& limits);

// Width and height from the header alone; fails on a broken header or a side above the limits.
Result<Dimensions> read_dimensions(ImageFormat format, std::string_view bytes, const DecoderLimits& limits);

// The whole picture (the first frame of an animation) as 8-bit RGBA. Fails with the codec's reason.
Result<RgbaImage> decode_image(ImageFormat format, std::string_view bytes, const DecoderLimits& limits);

// The size a decoded picture of the given size is to be resized to.
using ResizeTarget = std::function<Dimensions(Dimensions source)>;

// decode_image followed by resize_triangle to `target(size)` (nothing when the target is the
// size itself). JPEG rows and those of a non-interlaced PNG stream straight into the resampler,
// so the full-size picture is never held.
Result<RgbaImage> decode_image_resized(ImageFormat format, std::string_view bytes, const DecoderLimits& limits,
                                       const ResizeTarget& target);

// decode_image_resized, except that a codec able to decode at a reduced size does so first
// (JPEG's DCT scaling by n/8, libwebp's scaler for a still WebP), keeping at least twice the
// target on each side so that the triangle filter still makes the last step: close to
// decode_image_resized, much cheaper for a large picture, not equal to it.
Result<RgbaImage> decode_image_reduced(ImageFormat format, std::string_view bytes, const DecoderLimits& limits,
                                       const ResizeTarget& target);

// The most memory decode_image_reduced holds for `bytes` (a picture of `size`, resized to `to`)
// beyond `bytes` themselves: decoded pixels, codec state and the resampler. An estimate from
// the header, on the high side; at most what the limits let a decoder allocate, plus the
// resampler.
uint64_t decode_memory_estimate(ImageFormat format, std::string_view bytes, Dimensions size, Dimensions to,
                                const DecoderLimits& limits);

// Reads 16-bit little-endian and 32-bit little-endian values at `at`; the caller checks bounds.
inline uint32_t read_le16(std::string_view b, size_t at) {
  return uint32_t{uint8_t(b[at])} | uint32_t{uint8_t(b[at + 1])} << 8;
}
inline uint32_t read_le32(std::string_view b, size_t at) { return read_le16(b, at) | read_le16(b, at + 2) << 16; }

}  // namespace nolvo::imaging
