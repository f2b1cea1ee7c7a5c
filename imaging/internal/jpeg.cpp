#include "imaging/internal/jpeg.hpp"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace nolvo::imaging {
namespace {

// libjpeg reports errors through error_exit, which must not return: the message is kept and
// control jumps back to the setjmp in the calling function.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  errors->base.format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void on_output_message(j_common_ptr) {}

// A decompressor over `bytes` with its error handling in place; destroyed when it goes.
struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager errors{};

  Decompressor() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error_exit;
    errors.base.output_message = on_output_message;
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

// Sets up `d` over `bytes` and reads the header. The libjpeg calls run in functions holding no
// object with a destructor, so a longjmp out of them skips nothing.
bool read_header(Decompressor& d, std::string_view bytes, uint64_t max_memory) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.info.mem->max_memory_to_use = static_cast<long>(max_memory);
  jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d.info, TRUE);
  return true;
}

// Sets the DCT scaling and lets libjpeg work out the output size from it.
bool set_scale(Decompressor& d, uint32_t eighths) {
  if (setjmp(d.errors.jump)) return false;
  d.info.scale_num = eighths;
  d.info.scale_denom = 8;
  jpeg_calc_output_dimensions(&d.info);
  return true;
}

// CMYK as written by Adobe (inverted, which nearly every CMYK JPEG is) or plain.
void cmyk_to_rgba(std::span<uint8_t> pixels, bool inverted) {
  for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    uint32_t c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    pixels[i] = static_cast<uint8_t>((c * k + 127) / 255);
    pixels[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    pixels[i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
    pixels[i + 3] = 255;
  }
}

// Decodes every scanline into `line` and hands it to `on_row` (after converting CMYK).
bool read_rows(Decompressor& d, uint8_t* line, bool cmyk, const JpegRowSink& on_row) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_start_decompress(&d.info);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = line;
    jpeg_read_scanlines(&d.info, &row, 1);
    if (cmyk) cmyk_to_rgba({line, size_t{d.info.output_width} * 4}, d.info.saw_Adobe_marker);
    on_row(line);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

std::unexpected<Error> jpeg_failure(const Decompressor& d) { return fail(std::string(d.errors.message)); }

}  // namespace

Result<Dimensions> jpeg_dimensions(std::string_view bytes, const DecoderLimits& limits) {
  Decompressor d;
  if (!read_header(d, bytes, limits.max_alloc)) return jpeg_failure(d);
  if (auto ok = check_limits(d.info.image_width, d.info.image_height, limits); !ok) return std::unexpected(ok.error());
  return Dimensions{d.info.image_width, d.info.image_height};
}

Result<void> decode_jpeg_rows(std::string_view bytes, const DecoderLimits& limits, const JpegStart& on_start,
                              const JpegRowSink& on_row, const JpegScale& scale) {
  Decompressor d;
  if (!read_header(d, bytes, limits.max_alloc)) return jpeg_failure(d);
  if (auto ok = check_limits(d.info.image_width, d.info.image_height, limits); !ok) return std::unexpected(ok.error());
  bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  Dimensions size{d.info.image_width, d.info.image_height};
  if (scale) {
    const uint32_t eighths = std::clamp<uint32_t>(scale(size), 1, 8);
    if (eighths < 8) {
      if (!set_scale(d, eighths)) return jpeg_failure(d);
      size = {d.info.output_width, d.info.output_height};
    }
  }
  if (auto ok = on_start(size); !ok) return ok;
  std::vector<uint8_t> line(size_t{size.width} * 4);
  if (!read_rows(d, line.data(), cmyk, on_row)) return jpeg_failure(d);
  return {};
}

bool jpeg_is_progressive(std::string_view bytes) {
  Decompressor d;
  return read_header(d, bytes, 64 << 20) && d.info.progressive_mode;
}

Result<RgbaImage> decode_jpeg(std::string_view bytes, const DecoderLimits& limits) {
  RgbaImage image;
  size_t filled = 0;
  auto decoded = decode_jpeg_rows(
      bytes, limits,
      [&image](Dimensions d) -> Result<void> {
        image = {d.width, d.height, std::vector<uint8_t>(size_t{d.width} * d.height * 4)};
        return {};
      },
      [&image, &filled](const uint8_t* row) {
        std::memcpy(image.rgba.data() + filled, row, size_t{image.width} * 4);
        filled += size_t{image.width} * 4;
      });
  if (!decoded) return std::unexpected(decoded.error());
  return image;
}

}  // namespace nolvo::imaging
