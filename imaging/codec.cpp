#include "imaging/codec.hpp"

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
      {"png", ImageFormat::Png},   {"jpg", ImageFormat::Jpeg}, {"jpeg", ImageFormat::Jpeg}, {"jpe", ImageFormat::Jpeg},
      {"jfif", ImageFormat::Jpeg}, {"gif", ImageFormat::Gif},  {"webp", ImageFormat::WebP}, {"bmp", ImageFormat::Bmp},
      {"ico", ImageFormat::Ico},   {"tif", ImageFormat::Tiff}, {"tiff", ImageFormat::Tiff},
  };
  const std::string lower = unicode::ascii_lower(extension);
  for (const auto& [name, format] : kNames) {
    if (lower == name) return format;
  }
  return std::nullopt;
}

std::optional<ImageFormat> sniff_format(std::string_view head) {
  auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
  if (has_png_signature(head)) return ImageFormat::Png;
  if (starts("\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
  if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return ImageFormat::WebP;
  if (starts("BM")) return ImageFormat::Bmp;
  if (starts(std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ImageFormat::Tiff;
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
  if (uint64_t{width} * height * 4 > limits.max_alloc) {
    return fail("Memory limit exceeded: " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels need more than " + std::to_string(limits.max_alloc) + " bytes");
  }
  return {};
}

Result<Dimensions> read_dimensions(ImageFormat format, std::string_view bytes, const DecoderLimits& limits) {
  switch (format) {
    case ImageFormat::Png: {
      auto d = png_dimensions(bytes);
      if (!d) return std::unexpected(d.error());
      if (auto ok = check_limits(d->first, d->second, limits); !ok) return std::unexpected(ok.error());
      return Dimensions{d->first, d->second};
    }
    case ImageFormat::Jpeg:
      return jpeg_dimensions(bytes, limits);
    case ImageFormat::Gif:
      return gif_dimensions(bytes, limits);
    case ImageFormat::WebP:
      return webp_dimensions(bytes, limits);
    case ImageFormat::Bmp:
      return bmp_dimensions(bytes, limits);
    case ImageFormat::Ico:
      return ico_dimensions(bytes, limits);
    case ImageFormat::Tiff:
      return tiff_dimensions(bytes, limits);
  }
  return fail("unknown image format");
}

Result<RgbaImage> decode_image(ImageFormat format, std::string_view bytes, const DecoderLimits& limits) {
  switch (format) {
    case ImageFormat::Png: {
      auto d = read_dimensions(format, bytes, limits);
      if (!d) return std::unexpected(d.error());
      return decode_png_rgba(bytes, std::max(limits.max_width, limits.max_height));
    }
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes, limits);
    case ImageFormat::Gif:
      return decode_gif(bytes, limits);
    case ImageFormat::WebP:
      return decode_webp(bytes, limits);
    case ImageFormat::Bmp:
      return decode_bmp(bytes, limits);
    case ImageFormat::Ico:
      return decode_ico(bytes, limits);
    case ImageFormat::Tiff:
      return decode_tiff(bytes, limits);
  }
  return fail("unknown image format");
}

Result<RgbaImage> decode_image_resized(ImageFormat format, std::string_view bytes, const DecoderLimits& limits,
                                       const ResizeTarget& target) {
  if (format != ImageFormat::Jpeg) {
    auto image = decode_image(format, bytes, limits);
    if (!image) return image;
    Dimensions to = target({image->width, image->height});
    return resize_triangle(*image, to.width, to.height);
  }
  std::unique_ptr<TriangleResizer> resizer;
  auto decoded = decode_jpeg_rows(
      bytes, limits,
      [&](Dimensions size) -> Result<void> {
        Dimensions to = target(size);
        resizer = std::make_unique<TriangleResizer>(size.width, size.height, to.width, to.height);
        return {};
      },
      [&resizer](const uint8_t* row) { resizer->push_row(row); });
  if (!decoded) return std::unexpected(decoded.error());
  return resizer->finish();
}

}  // namespace nolvo::imaging
