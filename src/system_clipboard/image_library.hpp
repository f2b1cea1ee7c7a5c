#pragma once
// The clipboard picture as RGBA pixels, read the way a clipboard library reads it: it opens the
// clipboard by itself (6 attempts 5 ms apart, without the program's clipboard mutex), decodes
// the registered "PNG" format when present and CF_DIBV5 otherwise, and closes the clipboard.

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "imaging/codec.hpp"
#include "imaging/rgba_image.hpp"
#include "platform/clipboard.hpp"
#include "src/system_clipboard/access.hpp"

namespace nolvo::system_clipboard {

// The largest PNG data taken from or placed on the clipboard (100 MiB).
inline constexpr size_t kMaxClipboardPngBytes = 104'857'600;

// Decoding never needs more than this (pixels and row tables), checked from the header.
inline constexpr uint64_t kMaxDecodedImageBytes = uint64_t{512} << 20;

// The limits of a clipboard bitmap: any side, at most kMaxDecodedImageBytes of pixels.
imaging::DecoderLimits clipboard_decoder_limits();

// A CF_DIB or CF_DIBV5 block as RGBA pixels, top row first (the one DIB decoder of imaging/).
Result<imaging::RgbaImage> decode_clipboard_dib(std::span<const uint8_t> block);

// The clipboard's picture; an error of any kind (busy, no picture, undecodable) otherwise.
Result<imaging::RgbaImage> read_clipboard_library_image(platform::ClipboardBackend& backend, const Sleeper& sleep = {});

}  // namespace nolvo::system_clipboard
