#include "imaging/jpeg.hpp"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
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
bool start(Decompressor& d, std::string_view bytes, uint64_t max_memory) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.info.mem->max_memory_to_use = static_cast<long>(max_memory);
  jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d.info, TRUE);
  return true;
}

bool read_pixels(Decompressor& d, uint8_t* out, size_t row_bytes) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_start_decompress(&d.info);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = out + size_t{d.info.output_scanline} * row_bytes;
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

std::unexpected<Error> jpeg_failure(const Decompressor& d) { return fail(std::string(d.errors.message)); }

// CMYK as written by Adobe (inverted, which nearly every CMYK JPEG is) or plain.
void cmyk_to_rgba(std::vector<uint8_t>& pixels, bool inverted) {
  for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    uint32_t c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    pixels[i] = static_cast<uint8_t>((c * k + 127) / 255);
    pixels[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    pixels[i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
    pixels[i + 3] = 255;
  }
}

}  // namespace

Result<Dimensions> jpeg_dimensions(std::string_view bytes, const DecoderLimits& limits) {
  Decompressor d;
  if (!start(d, bytes, limits.max_alloc)) return jpeg_failure(d);
  if (auto ok = check_limits(d.info.image_width, d.info.image_height, limits); !ok) return std::unexpected(ok.error());
  return Dimensions{d.info.image_width, d.info.image_height};
}

Result<RgbaImage> decode_jpeg(std::string_view bytes, const DecoderLimits& limits) {
  Decompressor d;
  if (!start(d, bytes, limits.max_alloc)) return jpeg_failure(d);
  if (auto ok = check_limits(d.info.image_width, d.info.image_height, limits); !ok) return std::unexpected(ok.error());
  bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  RgbaImage image{d.info.image_width, d.info.image_height, {}};
  image.rgba.resize(size_t{image.width} * image.height * 4);
  if (!read_pixels(d, image.rgba.data(), size_t{image.width} * 4)) return jpeg_failure(d);
  if (cmyk) cmyk_to_rgba(image.rgba, d.info.saw_Adobe_marker);
  return image;
}

}  // namespace nolvo::imaging
