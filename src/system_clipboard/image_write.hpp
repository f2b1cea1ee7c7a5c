#pragma once
// A picture onto the clipboard: the PNG bytes unchanged under "PNG" and "image/png", and a
// 32-bit bottom-up CF_DIB decoded from them.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/system_clipboard/access.hpp"

namespace nolvo::system_clipboard {

// A 40-byte BITMAPINFOHEADER and the rows bottom-up as blue, green, red, alpha. Errors: "Failed
// to decode PNG clipboard image: {}", "Clipboard image dimensions must be greater than zero".
Result<std::vector<uint8_t>> png_to_clipboard_dib(std::span<const uint8_t> png);

// Replaces the clipboard's content with the three formats. The bitmap is made before the
// clipboard is touched, so a PNG that does not decode leaves the old content.
Result<void> write_clipboard_image(const Clipboard& clipboard, std::span<const uint8_t> png);

// Checks the payload ("Clipboard image payload is empty", "Clipboard image exceeds maximum size
// of 104857600 bytes", "Clipboard image payload is not a valid PNG") before writing it.
Result<void> validate_clipboard_png_payload(const Clipboard& clipboard, std::span<const uint8_t> bytes);

// The file at `path` as the payload. Its size is checked first and at most one byte past the
// limit is read. Error: "Failed to read clipboard image file at {}: {}".
Result<void> set_clipboard_image_from_path(const Clipboard& clipboard, std::string_view path);

}  // namespace nolvo::system_clipboard
