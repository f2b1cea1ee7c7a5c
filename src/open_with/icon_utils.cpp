/*
 * Turns shell pictures into base64 data URLs by two routes that share no state and answer nothing
 * on failure. The icon route takes a GDI bitmap from `IconResources`, reorders it in `to_rgba` and
 * compresses it in `encode`. The file route reads bytes through `read_image_file` and wraps them
 * without decoding. `icon_location_to_data_url` picks the route by looking for an index after the
 * last comma, while the other public functions stay on one route each.
 */
#include "src/open_with/icon_utils.hpp"

#include <charconv>

#include "base/unicode.hpp"
#include "imaging/data_url.hpp"
#include "imaging/png.hpp"
#include "imaging/scale.hpp"
#include "platform/fs.hpp"

namespace nolvo::open_with {
namespace {

constexpr uint32_t kMaxBitmapSide = 256;
constexpr uint32_t kFileIconSide = 32;

// The bitmap's pixels as RGBA rows top-down; nothing when its buffer does not match its size.
std::optional<imaging::RgbaImage> to_rgba(const platform::GdiBitmap& bitmap) {
  uint32_t width = bitmap.width;
  // The height is widened before it is negated, because -2147483648 has no positive counterpart in
  // 32 bits.
  uint32_t height = bitmap.height < 0 ? uint32_t(-int64_t{bitmap.height}) : uint32_t(bitmap.height);
  // The 64-bit product keeps a size such as 65536 x 65536 from wrapping to 0 and matching an empty
  // buffer. The row copies below rely on this exact match to stay inside both buffers.
  if (width == 0 || height == 0 || bitmap.bgra.size() != uint64_t{width} * height * 4) return std::nullopt;
  imaging::RgbaImage image{width, height, std::vector<uint8_t>(bitmap.bgra.size())};
  size_t row_bytes = size_t{width} * 4;
  for (uint32_t y = 0; y < height; ++y) {
    // With height 5, output row 0 reads stored row 4 and output row 4 reads stored row 0.
    uint32_t from = bitmap.height > 0 ? height - 1 - y : y;  // positive height: bottom-up rows
    const uint8_t* src = &bitmap.bgra[from * row_bytes];
    uint8_t* dst = &image.rgba[y * row_bytes];
    for (size_t x = 0; x < row_bytes; x += 4) {
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
      dst[x + 3] = src[x + 3];
    }
  }
  return image;
}

std::optional<std::string> encode(const imaging::RgbaImage& image) {
  Result<std::string> png = imaging::encode_png_rgba(image);
  if (!png) return std::nullopt;
  return imaging::png_data_url(*png);
}

// A signed 32-bit decimal: an optional sign, then digits only, inside the range.
std::optional<int32_t> parse_index(std::string_view text) {
  // `from_chars` takes a leading '-' but no '+', so the plus is stripped here. "+5" gives 5, while
  // "+-1" must be refused by hand, since the remaining "-1" would parse.
  bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: 99999999999 fails through `ec`, while "3x" parses as 3 and fails only
  // because `end` stops before the x.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The extension of the path's last component, as Path::extension takes it: after the last dot,
// unless that dot starts the name.
std::string_view extension_of(std::string_view path) {
  // Cutting at the slash first keeps a dot in a folder name out: "/a.d/b" has no extension,
  // "/a/b.tar.gz" has "gz" and "/a/.png" has none.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<std::string> read_image_file(std::string_view path) {
  // The one extra byte tells a file of exactly the limit, which is accepted, from a longer one,
  // without reading the rest of it.
  platform::SysResult<std::string> bytes = platform::fs().read_file_prefix(path, kMaxImageFileBytes + 1);
  if (!bytes || bytes->size() > kMaxImageFileBytes) return std::nullopt;
  return std::move(*bytes);
}

// The image file passed on unchanged, when `file` is an existing regular file of a known extension.
std::optional<std::string> image_file_as_is(std::string_view file) {
  platform::SysResult<platform::FileMetadata> meta = platform::fs().metadata(file, platform::Follow::kYes);
  if (!meta || !meta->is_regular()) return std::nullopt;
  std::string_view extension = extension_of(file);
  if (extension.empty() || !unicode::is_valid_utf8(extension)) return std::nullopt;
  // `image_mime_type` compares exactly, so "PNG" has to be lowered first. The content is not
  // looked at on this path; the extension alone sets the type.
  std::optional<std::string_view> mime = image_mime_type(unicode::ascii_lower(extension));
  if (!mime) return std::nullopt;
  std::optional<std::string> bytes = read_image_file(file);
  if (!bytes) return std::nullopt;
  return imaging::data_url(*mime, *bytes);
}

std::optional<std::string> icon_to_data_url(std::string_view file, int32_t index, platform::IconResources& icons) {
  std::optional<platform::IconImage> icon = icons.extract_large(file, index);
  if (!icon || !icon->color) return std::nullopt;
  return bitmap_to_png_data_url(*icon->color);
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::optional<std::string_view> image_mime_type(std::string_view extension) {
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "bmp") return "image/bmp";
  if (extension == "ico") return "image/x-icon";
  if (extension == "svg") return "image/svg+xml";
  return std::nullopt;
}

std::optional<std::string> bitmap_to_png_data_url(const platform::GdiBitmap& bitmap) {
  // The limit is cast to signed because the height may be negative; comparing -16 as unsigned
  // would make it huge. Checking before `to_rgba` also avoids allocating for an oversized bitmap.
  if (bitmap.width > kMaxBitmapSide || bitmap.height > int32_t(kMaxBitmapSide) ||
      bitmap.height < -int32_t(kMaxBitmapSide)) {
    return std::nullopt;
  }
  std::optional<imaging::RgbaImage> image = to_rgba(bitmap);
  if (!image) return std::nullopt;
  bool has_alpha = false;
  // One non-zero alpha byte ends the scan and keeps all alpha values as they are, including the
  // zeros of other pixels.
  for (size_t i = 3; i < image->rgba.size() && !has_alpha; i += 4) has_alpha = image->rgba[i] != 0;
  if (!has_alpha) {
    for (size_t i = 3; i < image->rgba.size(); i += 4) image->rgba[i] = 255;
  }
  return encode(*image);
}

std::optional<std::string> icon_location_to_data_url(std::string_view location, platform::IconResources& icons) {
  std::string_view text = unicode::trim(location);
  if (text.empty()) return std::nullopt;
  // Searching from the end lets file names hold commas. In "a,b.png" the tail "b.png" is no index,
  // so the whole text is treated as the file below.
  size_t comma = text.rfind(',');
  if (comma != std::string_view::npos) {
    if (std::optional<int32_t> index = parse_index(unicode::trim(text.substr(comma + 1)))) {
      return icon_to_data_url(unicode::trim(text.substr(0, comma)), *index, icons);
    }
  }
  if (std::optional<std::string> url = image_file_as_is(text)) return url;
  return icon_to_data_url(text, 0, icons);
}

std::optional<std::string> icon_file_to_png_data_url(std::string_view path, int32_t index,
                                                     platform::IconResources& icons) {
  std::optional<platform::IconImage> icon = icons.extract_large(path, index);
  if (!icon || !icon->color) return std::nullopt;
  // Calls `to_rgba` directly instead of `bitmap_to_png_data_url`, so an icon whose alpha is all 0
  // is not made opaque here.
  std::optional<imaging::RgbaImage> image = to_rgba(*icon->color);
  if (!image) return std::nullopt;
  // Always read at the large-icon size, whatever size the icon was extracted at.
  if (image->width != kFileIconSide || image->height != kFileIconSide) {
    *image = imaging::scale_box(*image, kFileIconSide, kFileIconSide);
  }
  return encode(*image);
}

std::optional<std::string> image_file_to_data_url(std::string_view path) {
  std::optional<std::string> bytes = read_image_file(path);
  // Four bytes are enough to pass, and the file's name plays no part, unlike in
  // `image_file_as_is`.
  if (!bytes || bytes->size() < 4 || bytes->compare(0, 4, "\x89PNG") != 0) return std::nullopt;
  return imaging::png_data_url(*bytes);
}

}  // namespace nolvo::open_with
