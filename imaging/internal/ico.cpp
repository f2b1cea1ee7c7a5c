/*
 * Reads an icon file by choosing one directory entry and handing its bytes to the PNG or DIB
 * decoder, whichever the entry's signature calls for. ico_dimensions() and decode_ico() share
 * largest_entry(), so both look at the same picture. The directory's sizes only rank the entries;
 * the reported size comes from the chosen picture's own header.
 */
#include "imaging/internal/ico.hpp"

#include "imaging/bmp.hpp"
#include "imaging/png.hpp"

namespace nolvo::imaging {
namespace {

constexpr size_t kDirectoryHeader = 6;
constexpr size_t kEntrySize = 16;

// The bytes of the largest entry of the directory.
Result<std::string_view> largest_entry(std::string_view bytes) {
  if (bytes.size() < kDirectoryHeader || read_le16(bytes, 0) != 0 || read_le16(bytes, 2) != 1) {
    return fail("not an ICO file");
  }
  const uint32_t count = read_le16(bytes, 4);
  if (count == 0) return fail("ICO directory is empty");
  // Two entries, for example, need 6 + 2 * 16 = 38 bytes.
  if (kDirectoryHeader + size_t{count} * kEntrySize > bytes.size()) return fail("ICO directory is truncated");
  uint64_t best_area = 0;
  uint32_t best_bits = 0;
  std::string_view best;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kDirectoryHeader + size_t{i} * kEntrySize;
    // A side is stored in one byte, where 0 means 256.
    uint32_t width = uint8_t(bytes[at]) ? uint8_t(bytes[at]) : 256;
    uint32_t height = uint8_t(bytes[at + 1]) ? uint8_t(bytes[at + 1]) : 256;
    uint32_t bits = read_le16(bytes, at + 6);
    uint64_t size = read_le32(bytes, at + 8), offset = read_le32(bytes, at + 12);
    // Testing the offset first keeps the subtraction from wrapping. One bad entry fails the whole
    // file, even if a larger one is intact.
    if (offset > bytes.size() || size > bytes.size() - offset || size == 0) return fail("ICO entry is out of bounds");
    uint64_t area = uint64_t{width} * height;
    // Equal areas go to the higher bit depth, and a full tie keeps the earlier entry. `best` is
    // empty only on the first pass, as zero sizes are rejected above.
    if (best.empty() || area > best_area || (area == best_area && bits > best_bits)) {
      best_area = area, best_bits = bits;
      best = bytes.substr(offset, size);
    }
  }
  return best;
}

Result<Dimensions> png_entry_dimensions(std::string_view png, const DecoderLimits& limits) {
  auto d = png_dimensions(png);
  if (!d) return std::unexpected(d.error());
  if (auto ok = check_limits(d->first, d->second, limits); !ok) return std::unexpected(ok.error());
  return Dimensions{d->first, d->second};
}

}  // namespace

Result<Dimensions> ico_dimensions(std::string_view bytes, const DecoderLimits& limits) {
  auto entry = largest_entry(bytes);
  if (!entry) return std::unexpected(entry.error());
  if (has_png_signature(*entry)) return png_entry_dimensions(*entry, limits);
  return dib_dimensions(*entry, {std::nullopt, true}, limits);
}

Result<RgbaImage> decode_ico(std::string_view bytes, const DecoderLimits& limits) {
  auto entry = largest_entry(bytes);
  if (!entry) return std::unexpected(entry.error());
  if (has_png_signature(*entry)) {
    auto d = png_entry_dimensions(*entry, limits);
    if (!d) return std::unexpected(d.error());
    // The PNG decoder takes a single side bound, so the separate width and height limits are
    // checked beforehand.
    return decode_png_rgba(*entry, std::max(limits.max_width, limits.max_height));
  }
  return decode_dib(*entry, {std::nullopt, true}, limits);
}

}  // namespace nolvo::imaging
