/*
 * Puts a PNG picture on the clipboard as its own bytes and as a decoded bitmap. Control runs down
 * a chain: a path is read into memory, the bytes pass the size and signature checks, and then they
 * are decoded and stored. Entering at write_clipboard_image skips those payload checks but not the
 * decoding. The bitmap is finished before the clipboard is opened, so the clipboard is not held
 * during that work.
 */
#include "src/system_clipboard/image_write.hpp"

#include <fmt/core.h>

#include "imaging/png.hpp"
#include "platform/fs.hpp"
#include "src/system_clipboard/image_library.hpp"

namespace nolvo::system_clipboard {
namespace {

constexpr size_t kInfoHeader = 40;

// Stores v lowest byte first whatever the host's byte order, so 40 becomes 28 00 00 00. Nothing is
// checked here: b must already hold at least at + 4 bytes.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string too_large() { return fmt::format("Clipboard image exceeds maximum size of {} bytes", kMaxClipboardPngBytes); }

}  // namespace

Result<std::vector<uint8_t>> png_to_clipboard_dib(std::span<const uint8_t> png) {
  auto image = imaging::decode_png_rgba_within({reinterpret_cast<const char*>(png.data()), png.size()},
                                               kMaxDecodedImageBytes);
  if (!image) return fail("Failed to decode PNG clipboard image: " + image.error().message);
  const uint64_t width = image->width, height = image->height;
  if (width == 0 || height == 0) return fail("Clipboard image dimensions must be greater than zero");
  // Both fit in 64 bits: the decoder bounded the picture to kMaxDecodedImageBytes.
  const uint64_t row = width * 4, pixels = row * height;
  // The zero fill supplies the header fields not set below. A picture 2 wide and 3 high has 8-byte
  // rows, 24 bytes of pixels and a 64-byte block.
  std::vector<uint8_t> dib(kInfoHeader + pixels, 0);
  put32(dib, 0, kInfoHeader);
  put32(dib, 4, image->width);
  // A positive height declares the rows bottom-up, so the copy loop must keep that order.
  put32(dib, 8, image->height);
  dib[12] = 1;   // planes
  dib[14] = 32;  // bits per pixel; compression 0 (BI_RGB)
  put32(dib, 20, static_cast<uint32_t>(pixels));
  for (uint64_t r = 0; r < height; ++r) {
    // With three rows, r = 0 reads picture row 2. Rows need no padding, as four bytes a pixel
    // already meets the format's four-byte alignment.
    const uint8_t* in = image->rgba.data() + (height - 1 - r) * row;
    uint8_t* out = dib.data() + kInfoHeader + r * row;
    for (uint64_t x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
    }
  }
  return dib;
}

Result<void> write_clipboard_image(const Clipboard& clipboard, std::span<const uint8_t> png) {
  auto dib = png_to_clipboard_dib(png);
  if (!dib) return std::unexpected(std::move(dib.error()));
  return with_open_clipboard(clipboard, [&](platform::ClipboardBackend& backend) -> Result<void> {
    // Emptying has to come first, or it would discard the formats placed below. A later failure
    // returns with the old content already gone.
    if (auto emptied = empty_clipboard(backend); !emptied) return emptied;
    for (std::string_view name : {"PNG", "image/png"}) {
      if (auto placed = set_clipboard_global_data(backend, backend.register_format(name), png); !placed) return placed;
    }
    return set_clipboard_global_data(backend, platform::clipboard_format::kDib, *dib);
  });
}

Result<void> validate_clipboard_png_payload(const Clipboard& clipboard, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return fail("Clipboard image payload is empty");
  if (bytes.size() > kMaxClipboardPngBytes) return fail(too_large());
  if (!imaging::has_png_signature({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
    return fail("Clipboard image payload is not a valid PNG");
  }
  return write_clipboard_image(clipboard, bytes);
}

Result<void> set_clipboard_image_from_path(const Clipboard& clipboard, std::string_view path) {
  auto read_failed = [&](const platform::SysError& e) {
    return fail(fmt::format("Failed to read clipboard image file at {}: {}", path, e.to_string()));
  };
  platform::FileSystem& fs = platform::fs();
  auto meta = fs.metadata(path, platform::Follow::kYes);
  if (!meta) return read_failed(meta.error());
  if (meta->is_file() && meta->size > kMaxClipboardPngBytes) return fail(too_large());
  // The extra byte exposes an oversized source that the metadata test let through, such as a file
  // that grew meanwhile: 104857601 bytes then fail the payload's size check.
  auto bytes = fs.read_file_prefix(path, kMaxClipboardPngBytes + 1);
  if (!bytes) return read_failed(bytes.error());
  return validate_clipboard_png_payload(clipboard,
                                        {reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
}

}  // namespace nolvo::system_clipboard
