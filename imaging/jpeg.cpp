#include "imaging/jpeg.hpp"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace nolvo::imaging {
namespace {

// Working memory the decoder may take besides the output rows (progressive files buffer their
// coefficients).
constexpr long kMaxDecoderMemory = 64L << 20;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

void on_message(j_common_ptr, int) {}

}  // namespace

bool has_jpeg_signature(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xD8 &&
         static_cast<uint8_t>(bytes[2]) == 0xFF;
}

namespace {

// The decoding between the error manager's setjmp and the end; libjpeg's errors longjmp out of
// it. The image is only touched through the reference, so its state is in memory at any jump.
bool decode_body(jpeg_decompress_struct& info, std::string_view jpeg, uint32_t max_side, RgbaImage& image) {
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > max_side ||
      info.image_height > max_side) {
    return false;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.rgba.data() + static_cast<size_t>(info.output_scanline) * image.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

Result<RgbaImage> decode_jpeg_rgba(std::string_view jpeg, uint32_t max_side) {
  if (jpeg.empty()) return fail("Empty JPEG data");
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  errors.base.emit_message = on_message;
  RgbaImage image;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return fail(std::string(errors.message));
  }
  bool in_range = decode_body(info, jpeg, max_side, image);
  jpeg_destroy_decompress(&info);
  if (!in_range) return fail("JPEG dimensions out of range");
  return image;
}

}  // namespace nolvo::imaging
