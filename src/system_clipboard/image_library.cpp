/*
 * Opens the clipboard with a few retries, decodes one picture format and closes it again.
 * read_clipboard_library_image holds the clipboard around read_open, which picks the format and
 * decodes while it is still open.
 */
#include "src/system_clipboard/image_library.hpp"

#include <string_view>
#include <thread>

#include "imaging/bmp.hpp"
#include "imaging/png.hpp"

namespace nolvo::system_clipboard {
namespace {

// Six attempts have five pauses between them, so a busy clipboard costs about 25 ms.
constexpr int kLibraryOpenAttempts = 6;
constexpr std::chrono::milliseconds kLibraryOpenRetryDelay{5};

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool open_with_retry(platform::ClipboardBackend& backend, const Sleeper& sleep) {
  for (int attempt = 1; attempt <= kLibraryOpenAttempts; ++attempt) {
    if (backend.open()) return true;
    if (attempt == kLibraryOpenAttempts) break;
    if (sleep) {
      sleep(kLibraryOpenRetryDelay);
    } else {
      std::this_thread::sleep_for(kLibraryOpenRetryDelay);
    }
  }
  return false;
}

Result<imaging::RgbaImage> read_open(platform::ClipboardBackend& backend) {
  uint32_t png = backend.register_format("PNG");
  // A "PNG" entry that is present decides the outcome: if it cannot be read or decoded, CF_DIBV5
  // is not tried.
  if (png != 0 && backend.available(png)) {
    auto block = backend.get(png);
    if (!block) return fail("the PNG clipboard data cannot be read");
    return imaging::decode_png_rgba_within(as_text(*block), kMaxDecodedImageBytes);
  }
  if (!backend.available(platform::clipboard_format::kDibV5)) return fail("no image on the clipboard");
  auto block = backend.get(platform::clipboard_format::kDibV5);
  if (!block) return fail("the CF_DIBV5 clipboard data cannot be read");
  return decode_clipboard_dib(*block);
}

}  // namespace

// The sides are left unbounded, so the byte limit decides: 512 MiB at 4 bytes per pixel is 2^27
// pixels.
imaging::DecoderLimits clipboard_decoder_limits() { return {UINT32_MAX, UINT32_MAX, kMaxDecodedImageBytes}; }

Result<imaging::RgbaImage> decode_clipboard_dib(std::span<const uint8_t> block) {
  return imaging::decode_dib(as_text(block), {}, clipboard_decoder_limits());
}

Result<imaging::RgbaImage> read_clipboard_library_image(platform::ClipboardBackend& backend, const Sleeper& sleep) {
  if (!open_with_retry(backend, sleep)) return fail("the clipboard cannot be opened");
  Result<imaging::RgbaImage> image = read_open(backend);
  // Reached whether or not decoding worked.
  backend.close();
  return image;
}

}  // namespace nolvo::system_clipboard
