/*
 * Turns BMP files and bare DIBs into top-down 8-bit RGBA pictures, or reads just their size. The
 * BMP entry points check the signature, step over the file header and rebase the pixel offset,
 * then hand over to the DIB functions. Those parse the header and apply the decoder limits before
 * pixel memory is allocated. Run-length data then goes through a callback that writes pixels where
 * the runs land, other formats through a row loop that needs all rows present. Alpha is settled
 * last, since it depends on what all the pixels held.
 */
#include "imaging/bmp.hpp"

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nolvo::imaging {
namespace {

constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
constexpr uint64_t kFileHeader = 14;

// What the header says, checked for consistency with itself.
struct DibHeader {
  uint32_t header_size = 0;
  uint32_t width = 0;
  uint32_t height = 0;  // colour rows only
  bool top_down = false;
  uint32_t bit_count = 0;
  uint32_t compression = kRgb;
  uint32_t colours_used = 0;
  uint32_t masks[4] = {};  // red, green, blue, alpha
  bool has_masks = false;
  uint64_t masks_size = 0;  // mask bytes between the header and the palette
};

// Accepts the 12-byte header with unsigned 16-bit sides and the 40 to 1024-byte ones with signed
// 32-bit sides. Fields the short header lacks keep their defaults, so such a DIB is uncompressed
// with a full palette.
Result<DibHeader> parse_header(std::string_view dib, bool icon) {
  if (dib.size() < 4) return fail("DIB header is truncated");
  DibHeader h;
  h.header_size = read_le32(dib, 0);
  // Held in 64 bits because a height of -2147483648 has no positive 32-bit counterpart, and the
  // sign is dropped below.
  int64_t height = 0;
  if (h.header_size == kCoreHeader) {
    if (dib.size() < kCoreHeader) return fail("DIB header is truncated");
    h.width = read_le16(dib, 4);
    height = read_le16(dib, 6);
    h.bit_count = read_le16(dib, 10);
  } else if (h.header_size >= kInfoHeader && h.header_size <= 1024) {
    if (dib.size() < h.header_size) return fail("DIB header is truncated");
    int32_t width = static_cast<int32_t>(read_le32(dib, 4));
    if (width <= 0) return fail("DIB width is invalid");
    h.width = static_cast<uint32_t>(width);
    height = static_cast<int32_t>(read_le32(dib, 8));
    h.bit_count = read_le16(dib, 14);
    h.compression = read_le32(dib, 16);
    h.colours_used = read_le32(dib, 32);
  } else {
    return fail("unsupported DIB header size " + std::to_string(h.header_size));
  }
  if (h.width == 0) return fail("DIB width is invalid");
  if (height < 0) {
    h.top_down = true;
    height = -height;
  }
  // An icon announcing 32 rows has 16 colour rows and 16 mask rows. A height of 1 halves to 0 and
  // is refused on the next line.
  if (icon) height /= 2;
  if (height == 0 || height > UINT32_MAX) return fail("DIB height is invalid");
  h.height = static_cast<uint32_t>(height);
  switch (h.bit_count) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return fail("unsupported DIB bit count " + std::to_string(h.bit_count));
  }
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    if (h.bit_count != 16 && h.bit_count != 32) return fail("bit-field masks need 16 or 32 bits per pixel");
    uint64_t count = h.compression == kAlphaBitFields ? 4 : 3;
    // Masks start at byte 40 either way. After a 40-byte header they are extra bytes, so three
    // masks move the palette to byte 52; a longer header already counts them in its own size and
    // masks_size stays 0.
    uint64_t at = kInfoHeader;
    if (h.header_size == kInfoHeader)
      h.masks_size = count * 4;
    else
      count = h.header_size >= 56 ? 4 : 3;
    if (dib.size() < at + count * 4) return fail("DIB masks are truncated");
    for (uint64_t i = 0; i < count; ++i) h.masks[i] = read_le32(dib, at + i * 4);
    h.has_masks = true;
  } else if (h.compression == kRle8 || h.compression == kRle4) {
    if (h.bit_count != (h.compression == kRle8 ? 8u : 4u) || h.top_down || icon) {
      return fail("run-length compression needs a bottom-up " + std::string(h.compression == kRle8 ? "8" : "4") +
                  "-bit DIB");
    }
  } else if (h.compression != kRgb) {
    return fail("unsupported DIB compression " + std::to_string(h.compression));
  } else if (h.bit_count == 16) {
    // Uncompressed 16-bit pixels use five bits each for red, green and blue. The alpha mask stays
    // 0, which makes them opaque.
    h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
    h.has_masks = true;
  }
  return h;
}

// One channel of a masked pixel scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m) : mask(m) {
    // std::countr_zero gives 32 for zero, and shifting a 32-bit value that far is undefined.
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  // Scales with rounding: under mask 0x7C00 the shift is 10 and max is 31, so a field of 16
  // becomes (4080 + 15) / 31 = 132 and 31 becomes 255. The product is taken in 64 bits because a
  // mask may be up to 32 bits wide.
  uint8_t get(uint32_t v) const {
    if (max == 0) return 0;
    return static_cast<uint8_t>((uint64_t{(v & mask) >> shift} * 255 + max / 2) / max);
  }
};

// Run-length encoded rows (bottom-up): runs of one index (two alternating nibbles for RLE4),
// literal runs padded to 16 bits, end of line, end of picture and position deltas. Pixels no
// run reaches stay transparent; runs past the right edge or the top are dropped.
void decode_rle(std::string_view data, bool rle4, uint32_t width, uint32_t height,
                const std::function<void(uint32_t x, uint32_t y, uint32_t index)>& put) {
  size_t at = 0;
  uint64_t x = 0, row = 0;
  auto next = [&]() -> int { return at < data.size() ? static_cast<uint8_t>(data[at++]) : -1; };
  // Rows are counted from the bottom, so row 0 lands on y = height - 1. x advances even for a
  // dropped pixel, which keeps the position true to the stream.
  auto emit = [&](uint32_t index) {
    if (x < width && row < height) put(static_cast<uint32_t>(x), static_cast<uint32_t>(height - 1 - row), index);
    ++x;
  };
  while (row < height) {
    const int count = next(), value = next();
    if (count < 0 || value < 0) return;
    if (count > 0) {
      // Byte 0x12 with a count of 4 gives indices 1, 2, 1, 2 in RLE4.
      for (int i = 0; i < count && x < width; ++i) emit(rle4 ? (i % 2 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      x = 0, ++row;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      const int dx = next(), dy = next();
      if (dx < 0 || dy < 0) return;
      x += dx, row += dy;
    } else {
      // Five RLE4 literals take 3 bytes plus one of padding. If the padding is cut off at the end
      // of the data, `at` ends up one past it, and next() reports that as the end before the
      // subtraction below is reached again.
      const size_t bytes = rle4 ? (value + 1) / 2 : value;
      if (bytes > data.size() - at) return;
      for (int i = 0; i < value; ++i) {
        const uint8_t b = static_cast<uint8_t>(data[at + (rle4 ? i / 2 : i)]);
        emit(rle4 ? (i % 2 ? b & 15 : b >> 4) : b);
      }
      at += bytes + (bytes & 1);
    }
  }
}

}  // namespace

// Runs the same header and limit checks as decode_dib but doesn't look at palette or pixels, so a
// size returned here doesn't promise that decoding succeeds.
Result<Dimensions> dib_dimensions(std::string_view dib, const DibLayout& layout, const DecoderLimits& limits) {
  auto h = parse_header(dib, layout.icon);
  if (!h) return std::unexpected(h.error());
  if (auto ok = check_limits(h->width, h->height, limits); !ok) return std::unexpected(ok.error());
  return Dimensions{h->width, h->height};
}

Result<RgbaImage> decode_dib(std::string_view dib, const DibLayout& layout, const DecoderLimits& limits) {
  auto parsed = parse_header(dib, layout.icon);
  if (!parsed) return std::unexpected(parsed.error());
  const DibHeader& h = *parsed;
  if (auto ok = check_limits(h.width, h.height, limits); !ok) return std::unexpected(ok.error());

  // Palette.
  const uint64_t palette_at = uint64_t{h.header_size} + h.masks_size;
  const uint32_t entry = h.header_size == kCoreHeader ? 3 : 4;
  uint64_t palette_count = 0;
  if (h.bit_count <= 8) {
    // Zero or an oversized count means the full table: at 4 bits, 3 declares three entries, while
    // 0 and 200 both give 16.
    palette_count = h.colours_used != 0 && h.colours_used < (1u << h.bit_count) ? h.colours_used : (1u << h.bit_count);
  }
  if (palette_at + palette_count * entry > dib.size()) return fail("DIB palette is truncated");

  // Rows are padded to 4 bytes: 13 pixels of 24 bits are 312 bits, or 39 bytes, stored in 40.
  const uint64_t stride = (uint64_t{h.width} * h.bit_count + 31) / 32 * 4;
  const uint64_t pixels_at = layout.pixels_at.value_or(palette_at + palette_count * entry);
  // Needed before the subtraction from dib.size() further down, which would wrap for an offset
  // past the end.
  if (pixels_at > dib.size()) return fail("DIB pixels are truncated");

  // Zero-filled, so run-length pixels that are never written read as transparent black.
  RgbaImage image{h.width, h.height, std::vector<uint8_t>(size_t{h.width} * h.height * 4)};
  if (h.compression == kRle8 || h.compression == kRle4) {
    decode_rle(dib.substr(pixels_at), h.compression == kRle4, h.width, h.height,
               [&](uint32_t x, uint32_t y, uint32_t index) {
                 uint8_t* out = image.rgba.data() + (size_t{y} * h.width + x) * 4;
                 if (index < palette_count) {
                   const auto* p = reinterpret_cast<const uint8_t*>(dib.data() + palette_at + index * entry);
                   out[0] = p[2], out[1] = p[1], out[2] = p[0];
                 }
                 out[3] = 255;
               });
    return image;
  }
  if (stride * h.height > dib.size() - pixels_at) return fail("DIB pixels are truncated");
  const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
  bool any_alpha = false;
  for (uint32_t row = 0; row < h.height; ++row) {
    const uint32_t y = h.top_down ? row : h.height - 1 - row;
    const auto* in = reinterpret_cast<const uint8_t*>(dib.data() + pixels_at + stride * row);
    uint8_t* out = image.rgba.data() + size_t{y} * h.width * 4;
    for (uint32_t x = 0; x < h.width; ++x, out += 4) {
      if (h.bit_count <= 8) {
        uint32_t bits = h.bit_count;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 1 reads byte 0 with a shift
        // of 0, the low nibble.
        uint32_t index = (in[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
        if (index < palette_count) {
          const auto* p = reinterpret_cast<const uint8_t*>(dib.data() + palette_at + index * entry);
          out[0] = p[2], out[1] = p[1], out[2] = p[0];
        } else {
          out[0] = out[1] = out[2] = 0;
        }
        out[3] = 255;
      } else if (h.bit_count == 24) {
        out[0] = in[x * 3 + 2], out[1] = in[x * 3 + 1], out[2] = in[x * 3], out[3] = 255;
      } else if (h.bit_count == 32 && !h.has_masks) {
        out[0] = in[x * 4 + 2], out[1] = in[x * 4 + 1], out[2] = in[x * 4], out[3] = in[x * 4 + 3];
        any_alpha |= out[3] != 0;
      } else {
        uint32_t v = h.bit_count == 16 ? read_le16({reinterpret_cast<const char*>(in), stride}, x * 2)
                                       : read_le32({reinterpret_cast<const char*>(in), stride}, x * 4);
        out[0] = red.get(v), out[1] = green.get(v), out[2] = blue.get(v);
        out[3] = alpha.mask ? alpha.get(v) : 255;
        any_alpha |= alpha.mask && out[3] != 0;
      }
    }
  }
  const bool alpha_source = h.bit_count == 32 && (!h.has_masks || alpha.mask);
  // Real alpha wins over an icon's AND mask, which is then not read.
  if (alpha_source && any_alpha) return image;
  if (alpha_source) {
    // All-zero alpha counts as absent. Filling in 255 first lets the AND mask below clear single
    // pixels.
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  }
  if (!layout.icon) return image;

  // The AND mask: a set bit makes the pixel transparent. A missing mask leaves the icon opaque.
  const uint64_t mask_stride = (uint64_t{h.width} + 31) / 32 * 4;
  // Can't exceed dib.size(), because the colour rows were checked above, so the next subtraction
  // doesn't wrap.
  const uint64_t mask_at = pixels_at + stride * h.height;
  if (mask_stride * h.height > dib.size() - mask_at) return image;
  for (uint32_t row = 0; row < h.height; ++row) {
    const uint32_t y = h.top_down ? row : h.height - 1 - row;
    const auto* in = reinterpret_cast<const uint8_t*>(dib.data() + mask_at + mask_stride * row);
    uint8_t* out = image.rgba.data() + size_t{y} * h.width * 4;
    for (uint32_t x = 0; x < h.width; ++x) {
      if ((in[x / 8] >> (7 - x % 8)) & 1) out[x * 4 + 3] = 0;
    }
  }
  return image;
}

namespace {

Result<uint64_t> bmp_pixels_at(std::string_view bytes) {
  if (bytes.size() < kFileHeader + 4 || bytes.substr(0, 2) != "BM") return fail("not a BMP file");
  return read_le32(bytes, 10);
}

}  // namespace

Result<Dimensions> bmp_dimensions(std::string_view bytes, const DecoderLimits& limits) {
  auto at = bmp_pixels_at(bytes);
  if (!at) return std::unexpected(at.error());
  return dib_dimensions(bytes.substr(kFileHeader), {}, limits);
}

Result<RgbaImage> decode_bmp(std::string_view bytes, const DecoderLimits& limits) {
  auto at = bmp_pixels_at(bytes);
  if (!at) return std::unexpected(at.error());
  // A smaller offset would wrap in the unsigned subtraction that turns it from file-relative into
  // DIB-relative, as in 54 - 14 = 40.
  if (*at < kFileHeader) return fail("BMP pixel offset is invalid");
  return decode_dib(bytes.substr(kFileHeader), {*at - kFileHeader, false}, limits);
}

}  // namespace nolvo::imaging
