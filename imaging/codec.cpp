/*
 * Routes image bytes to the decoder for their format and, where asked, on to a resize that avoids
 * holding the full picture where the format allows it. The format comes from the signature, with
 * the file extension as fallback. Resizing has three routes: rows streamed into the resampler for
 * PNG and JPEG, a decode at reduced size first for large JPEG and still WebP pictures, and a whole
 * decode for the rest. The memory estimate repeats the choices of the reduced route, so the two
 * have to change together.
 */
#include "imaging/codec.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/unicode.hpp"
#include "imaging/bmp.hpp"
#include "imaging/gif.hpp"
#include "imaging/internal/ico.hpp"
#include "imaging/internal/jpeg.hpp"
#include "imaging/png.hpp"
#include "imaging/resample.hpp"
#include "imaging/internal/tiff.hpp"
#include "imaging/internal/webp.hpp"

namespace nolvo::imaging {

std::optional<ImageFormat> format_from_extension(std::string_view extension) {
  static constexpr std::pair<std::string_view, ImageFormat> kNames[] = {
      {"png", ImageFormat::kPng},   {"jpg", ImageFormat::kJpeg}, {"jpeg", ImageFormat::kJpeg}, {"jpe", ImageFormat::kJpeg},
      {"jfif", ImageFormat::kJpeg}, {"gif", ImageFormat::kGif},  {"webp", ImageFormat::kWebP}, {"bmp", ImageFormat::kBmp},
      {"ico", ImageFormat::kIco},   {"tif", ImageFormat::kTiff}, {"tiff", ImageFormat::kTiff},
  };
  const std::string lower = unicode::ascii_lower(extension);
  for (const auto& [name, format] : kNames) {
    if (lower == name) return format;
  }
  return std::nullopt;
}

std::optional<ImageFormat> sniff_format(std::string_view head) {
  // substr cuts at the end of a short head, so a head shorter than the signature compares unequal
  // instead of being read past its end.
  auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
  if (has_png_signature(head)) return ImageFormat::kPng;
  if (starts("\xFF\xD8\xFF")) return ImageFormat::kJpeg;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::kGif;
  // RIFF also wraps other content such as WAVE, so the type at byte 8 decides. The length check
  // has to come first, because substr throws when it starts past the end.
  if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return ImageFormat::kWebP;
  if (starts("BM")) return ImageFormat::kBmp;
  // The lengths are spelled out because a plain literal would end at its first zero byte.
  if (starts(std::string_view("\0\0\1\0", 4))) return ImageFormat::kIco;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ImageFormat::kTiff;
  return std::nullopt;
}

std::optional<ImageFormat> detect_format(std::optional<ImageFormat> guess, std::string_view head) {
  if (auto sniffed = sniff_format(head)) return sniffed;
  return guess;
}

Result<void> check_limits(uint32_t width, uint32_t height, const DecoderLimits& limits) {
  if (width > limits.max_width || height > limits.max_height) {
    return fail("Image size " + std::to_string(width) + "x" + std::to_string(height) + " exceeds the limit of " +
                std::to_string(limits.max_width) + "x" + std::to_string(limits.max_height));
  }
  // Multiplied in 64 bits: 32768 x 32768 x 4 is 4294967296, which would wrap to 0 in 32. A side of
  // 0 passes both checks.
  if (uint64_t{width} * height * 4 > limits.max_alloc) {
    return fail("Memory limit exceeded: " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels need more than " + std::to_string(limits.max_alloc) + " bytes");
  }
  return {};
}

Result<Dimensions> read_dimensions(ImageFormat format, std::string_view bytes, const DecoderLimits& limits) {
  switch (format) {
    case ImageFormat::kPng: {
      // png_dimensions takes no limits, so they are applied here; the other readers receive them.
      auto d = png_dimensions(bytes);
      if (!d) return std::unexpected(d.error());
      if (auto ok = check_limits(d->first, d->second, limits); !ok) return std::unexpected(ok.error());
      return Dimensions{d->first, d->second};
    }
    case ImageFormat::kJpeg:
      return jpeg_dimensions(bytes, limits);
    case ImageFormat::kGif:
      return gif_dimensions(bytes, limits);
    case ImageFormat::kWebP:
      return webp_dimensions(bytes, limits);
    case ImageFormat::kBmp:
      return bmp_dimensions(bytes, limits);
    case ImageFormat::kIco:
      return ico_dimensions(bytes, limits);
    case ImageFormat::kTiff:
      return tiff_dimensions(bytes, limits);
  }
  return fail("unknown image format");
}

Result<RgbaImage> decode_image(ImageFormat format, std::string_view bytes, const DecoderLimits& limits) {
  switch (format) {
    case ImageFormat::kPng: {
      // decode_png_rgba accepts a single bound for both sides. Checking the header first enforces
      // each side's own limit and the memory limit, which that bound can't express.
      auto d = read_dimensions(format, bytes, limits);
      if (!d) return std::unexpected(d.error());
      return decode_png_rgba(bytes, std::max(limits.max_width, limits.max_height));
    }
    case ImageFormat::kJpeg:
      return decode_jpeg(bytes, limits);
    case ImageFormat::kGif:
      return decode_gif(bytes, limits);
    case ImageFormat::kWebP:
      return decode_webp(bytes, limits);
    case ImageFormat::kBmp:
      return decode_bmp(bytes, limits);
    case ImageFormat::kIco:
      return decode_ico(bytes, limits);
    case ImageFormat::kTiff:
      return decode_tiff(bytes, limits);
  }
  return fail("unknown image format");
}

namespace {

// Streams rows from a row decoder into the resampler, the target known once the size is.
class RowResizer {
 public:
  explicit RowResizer(const ResizeTarget& target) : target_(target) {}

  // Has to run before push or finish, which both dereference the resampler created here. target_
  // is asked only now because the size comes from the decoder.
  Result<void> start(Dimensions size) {
    const Dimensions to = target_(size);
    resizer_ = std::make_unique<TriangleResizer>(size.width, size.height, to.width, to.height);
    return {};
  }
  void push(const uint8_t* row) { resizer_->push_row(row); }
  RgbaImage finish() { return resizer_->finish(); }

 private:
  // A reference, so the caller's target must outlive the decode.
  const ResizeTarget& target_;
  std::unique_ptr<TriangleResizer> resizer_;
};

Result<RgbaImage> decode_png_resized(std::string_view bytes, const DecoderLimits& limits, const ResizeTarget& target) {
  // Enforces both side limits and the memory limit, as the row decoder below gets only the larger
  // side.
  if (auto d = read_dimensions(ImageFormat::kPng, bytes, limits); !d) return std::unexpected(d.error());
  RowResizer rows(target);
  auto decoded = decode_png_rows(
      bytes, std::max(limits.max_width, limits.max_height),
      [&rows](uint32_t width, uint32_t height) { return rows.start({width, height}); },
      [&rows](const uint8_t* row) { rows.push(row); });
  if (!decoded) return std::unexpected(decoded.error());
  return rows.finish();
}

Result<RgbaImage> decode_jpeg_resized(std::string_view bytes, const DecoderLimits& limits, const ResizeTarget& target,
                                      const JpegScale& scale) {
  RowResizer rows(target);
  auto decoded = decode_jpeg_rows(
      bytes, limits, [&rows](Dimensions size) { return rows.start(size); },
      [&rows](const uint8_t* row) { rows.push(row); }, scale);
  // Checked before finish(), since a failed decode may have left the resampler unset or short of
  // rows.
  if (!decoded) return std::unexpected(decoded.error());
  return rows.finish();
}

// Twice the target on each side: what a reduced decode keeps at least.
Dimensions reduction_floor(Dimensions to) { return {to.width * 2, to.height * 2}; }

// Both sides must exceed the floor: 1600x1000 to 384x240 has a floor of 768x480 and qualifies; to
// 1000x625 the floor is 2000x1250 and it doesn't.
bool worth_reducing(Dimensions size, Dimensions to) {
  const Dimensions floor = reduction_floor(to);
  return size.width > floor.width && size.height > floor.height;
}

// The fewest eighths whose DCT-scaled size (rounded up, as libjpeg does) keeps the floor.
uint32_t jpeg_eighths(Dimensions size, Dimensions to) {
  // For 1600x1000 to 192x120 the floor is 384x240: one eighth gives 200x125, too small, and two
  // give 400x250, so the result is 2.
  const Dimensions floor = reduction_floor(to);
  for (uint32_t eighths = 1; eighths < 8; ++eighths) {
    if ((uint64_t{size.width} * eighths + 7) / 8 >= floor.width &&
        (uint64_t{size.height} * eighths + 7) / 8 >= floor.height) {
      return eighths;
    }
  }
  return 8;
}

// Rounds up exactly as jpeg_eighths does; a different rounding would estimate another size than
// the one chosen.
Dimensions jpeg_scaled(Dimensions size, uint32_t eighths) {
  return {static_cast<uint32_t>((uint64_t{size.width} * eighths + 7) / 8),
          static_cast<uint32_t>((uint64_t{size.height} * eighths + 7) / 8)};
}

// The triangle resampler's own memory: the open output rows of sums and the output.
uint64_t resampler_memory(Dimensions in, Dimensions out) {
  // Rounds up, so 900 rows to 90 give 10. out.height must not be 0.
  const uint64_t reach = (uint64_t{in.height} + out.height - 1) / out.height;  // source rows per output row
  return uint64_t{in.width} * 4 * sizeof(float) * (2 * reach + 3) + uint64_t{out.width} * out.height * 4 +
         (uint64_t{in.width} + in.height) * 16;
}

}  // namespace

Result<RgbaImage> decode_image_resized(ImageFormat format, std::string_view bytes, const DecoderLimits& limits,
                                       const ResizeTarget& target) {
  if (format == ImageFormat::kPng) return decode_png_resized(bytes, limits, target);
  if (format == ImageFormat::kJpeg) return decode_jpeg_resized(bytes, limits, target, nullptr);
  auto image = decode_image(format, bytes, limits);
  if (!image) return image;
  Dimensions to = target({image->width, image->height});
  return resize_triangle(*image, to.width, to.height);
}

Result<RgbaImage> decode_image_reduced(ImageFormat format, std::string_view bytes, const DecoderLimits& limits,
                                       const ResizeTarget& target) {
  if (format == ImageFormat::kJpeg) {
    // The rows come at the scaled size; the target stays that of the full size.
    std::optional<Dimensions> to;
    // Receives the full size and stores the target computed from it. Asking the target again with
    // the reduced size would shrink twice when it is a proportion of its input.
    auto scale = [&](Dimensions size) {
      to = target(size);
      return worth_reducing(size, *to) ? jpeg_eighths(size, *to) : 8;
    };
    // Relies on scale being called before the size callback, as `to` is empty until then.
    return decode_jpeg_resized(bytes, limits, [&](Dimensions) { return *to; }, scale);
  }
  if (format == ImageFormat::kWebP) {
    auto size = read_dimensions(format, bytes, limits);
    if (!size) return std::unexpected(size.error());
    const Dimensions to = target(*size);
    // An animated WebP, or one too small to gain, drops through to the exact resize below.
    if (worth_reducing(*size, to) && !webp_is_animated(bytes)) {
      auto image = decode_webp_scaled(bytes, limits, reduction_floor(to));
      if (!image) return image;
      return resize_triangle(*image, to.width, to.height);
    }
  }
  return decode_image_resized(format, bytes, limits, target);
}

uint64_t decode_memory_estimate(ImageFormat format, std::string_view bytes, Dimensions size, Dimensions to,
                                const DecoderLimits& limits) {
  const uint64_t whole = uint64_t{size.width} * size.height * 4;
  const uint64_t row = uint64_t{size.width} * 4;
  switch (format) {
    case ImageFormat::kPng:
      // For 1200x900 to 120x90 this comes to 4800 + 19200 + 65536 bytes plus 518400 for the
      // resampler. An interlaced PNG breaks out and is counted as decoded whole.
      if (!png_is_interlaced(bytes)) {
        // One output row, libpng's two rows of the stored format (at most 8 bytes a pixel) and
        // the inflate window.
        return row + 4 * row + (64 << 10) + resampler_memory(size, to);
      }
      break;
    case ImageFormat::kJpeg: {
      // The same test and scale as decode_image_reduced uses: 1200x900 to 120x90 decodes at two
      // eighths, 300x225, and the resampler is sized for that.
      const Dimensions decoded = worth_reducing(size, to) ? jpeg_scaled(size, jpeg_eighths(size, to)) : size;
      // A progressive JPEG keeps every coefficient: 2 bytes each, 3 full components at most.
      const uint64_t coefficients = jpeg_is_progressive(bytes) ? std::min(whole / 4 * 6, limits.max_alloc) : 0;
      return coefficients + 16 * row + resampler_memory(decoded, to);
    }
    case ImageFormat::kWebP:
      if (worth_reducing(size, to) && !webp_is_animated(bytes)) {
        const Dimensions floor = reduction_floor(to);
        // The scaled picture and libwebp's working rows (a lossless picture caches 16 rows).
        return uint64_t{floor.width} * floor.height * 4 + 32 * row + resampler_memory(floor, to);
      }
      // Not scaled by decode_image_reduced, so its full size reaches the resampler.
      if (webp_is_animated(bytes)) return 3 * whole + resampler_memory(size, to);
      break;
    default:
      break;
  }
  // Decoded whole: the picture, and as much again for a codec's own buffer.
  return 2 * whole + resampler_memory(size, to);
}

}  // namespace nolvo::imaging
