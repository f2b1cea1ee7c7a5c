/*
 * Decodes the first directory of an in-memory TIFF by handing libtiff client procedures that work
 * on a MemoryFile. Both public functions open a handle with open_tiff and pass it to
 * dimensions_of, which applies the limits before any pixel buffer is allocated. The error handler
 * writes to that same MemoryFile, where tiff_failure picks the text up. The MemoryFile is declared
 * before the handle because closing the handle may still call procedures that point to it.
 */
#include "imaging/internal/tiff.hpp"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace nolvo::imaging {
namespace {

// The bytes libtiff reads through its client procedures, and the first error it reports.
struct MemoryFile {
  std::string_view bytes;
  uint64_t pos = 0;
  std::string error;
};

// Gives a short count near the end and 0 at or past it. With 10 bytes and pos 8, a request for 4
// copies 2 and leaves pos at 10.
tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->pos >= file->bytes.size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), file->bytes.size() - file->pos);
  std::memcpy(out, file->bytes.data() + file->pos, n);
  file->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

// A sum that wraps around 64 bits returns -1 and leaves pos alone. A target past the end is
// accepted, and read_proc then returns 0 there.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = whence == SEEK_CUR ? file->pos : whence == SEEK_END ? file->bytes.size() : 0;
  uint64_t target = base + offset;
  if (target < base) return static_cast<toff_t>(-1);
  file->pos = target;
  return target;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 says that no mapping is available, so libtiff reads through read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Keeps the first message only, since later ones tend to follow from it. Text beyond 511
// characters is cut. The non-zero return stops libtiff from also calling its global handler.
int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(user);
  if (file->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file->error = module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Null when the options or the open fail. The options can be freed on return because libtiff
// copies the settings into the handle.
TiffPtr open_tiff(MemoryFile& file, uint64_t max_alloc) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(max_alloc));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &file);
  // "m": no memory mapping.
  return TiffPtr(TIFFClientOpenExt("image", "rm", &file, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                   map_proc, unmap_proc, options.get()));
}

std::unexpected<Error> tiff_failure(const MemoryFile& file) {
  return fail(file.error.empty() ? std::string("invalid TIFF file") : file.error);
}

Result<Dimensions> dimensions_of(TIFF* tiff, MemoryFile& file, const DecoderLimits& limits) {
  uint32_t width = 0, height = 0;
  // A missing tag makes the lookup return 0 without necessarily reporting an error, hence the
  // fallback text in tiff_failure.
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
    return tiff_failure(file);
  }
  if (width == 0 || height == 0) return fail("TIFF image has a zero side");
  if (auto ok = check_limits(width, height, limits); !ok) return std::unexpected(ok.error());
  return Dimensions{width, height};
}

}  // namespace

Result<Dimensions> tiff_dimensions(std::string_view bytes, const DecoderLimits& limits) {
  MemoryFile file{bytes, 0, {}};
  TiffPtr tiff = open_tiff(file, limits.max_alloc);
  if (!tiff) return tiff_failure(file);
  return dimensions_of(tiff.get(), file, limits);
}

Result<RgbaImage> decode_tiff(std::string_view bytes, const DecoderLimits& limits) {
  MemoryFile file{bytes, 0, {}};
  TiffPtr tiff = open_tiff(file, limits.max_alloc);
  if (!tiff) return tiff_failure(file);
  auto d = dimensions_of(tiff.get(), file, limits);
  if (!d) return std::unexpected(d.error());
  char message[1024] = {};
  // The reason for a refusal arrives in `message`, not through on_error.
  if (!TIFFRGBAImageOK(tiff.get(), message)) return fail(message);
  RgbaImage image{d->width, d->height, std::vector<uint8_t>(size_t{d->width} * d->height * 4)};
  // Each pixel comes back as a native uint32 A<<24|B<<16|G<<8|R: R, G, B, A in memory on
  // little-endian machines.
  static_assert(std::endian::native == std::endian::little);
  // The top-left orientation puts the first row at the top; libtiff's plain RGBA call starts at
  // the bottom.
  if (!TIFFReadRGBAImageOriented(tiff.get(), d->width, d->height, reinterpret_cast<uint32_t*>(image.rgba.data()),
                                 ORIENTATION_TOPLEFT, 0)) {
    return tiff_failure(file);
  }
  // libtiff hands back premultiplied colour; RgbaImage holds straight alpha.
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    const uint32_t a = image.rgba[i + 3];
    // Alpha 0 would divide by zero and 255 changes nothing. Otherwise the division rounds to
    // nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap at 255 covers a
    // colour larger than its alpha.
    if (a == 0 || a == 255) continue;
    for (size_t c = i; c < i + 3; ++c)
      image.rgba[c] = static_cast<uint8_t>(std::min(255u, (image.rgba[c] * 255u + a / 2) / a));
  }
  return image;
}

}  // namespace nolvo::imaging
