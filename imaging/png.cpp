#include "imaging/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace nolvo::imaging {
namespace {

// libpng reports errors by longjmp; the message is kept here for the caller.
struct WriteState {
  const PngSink* sink;
  std::string error;
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  state->error = message ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  auto written = (*state->sink)(std::string_view(reinterpret_cast<const char*>(data), length));
  if (!written) {
    state->error = written.error().message;
    png_longjmp(png, 1);
  }
}

void on_flush(png_structp) {}

struct ReadState {
  std::string_view bytes;
  size_t pos;
  std::string error;
};

void on_read_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  state->error = message ? message : "PNG decoding failed";
  png_longjmp(png, 1);
}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (length > state->bytes.size() - state->pos) png_error(png, "PNG data is truncated");
  std::memcpy(out, state->bytes.data() + state->pos, length);
  state->pos += length;
}

// Reads the header and sets the transformations to 8-bit RGBA: palettes and grey expanded,
// transparency to alpha, 16-bit samples scaled to 8 bits as stored (no gamma conversion, so a
// 16-bit file without colour chunks keeps its brightness). Setjmp rules as for write_png.
bool read_header(png_structp png, png_infop info, uint32_t& width, uint32_t& height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{width} * 4) png_error(png, "unexpected row size after transformations");
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Reads the rows of a non-interlaced PNG one at a time into `line`, handing each on.
bool read_rows_one_by_one(png_structp png, uint32_t height, png_bytep line, const PngRowSink& on_row) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (uint32_t y = 0; y < height; ++y) {
    png_read_row(png, line, nullptr);
    on_row(line);
  }
  return true;
}

// Runs the libpng calls in a function of their own so that nothing with a destructor lives
// in the frame that setjmp returns to.
bool write_png(png_structp png, png_infop info, uint32_t width, uint32_t height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

Result<void> write_png_to(uint32_t width, uint32_t height, std::span<const uint8_t> rgba, const PngSink& sink) {
  if (width == 0 || height == 0) return fail("PNG encoding failed: empty image");
  size_t pixels = rgba.size() / 4;
  if (rgba.size() % 4 != 0 || pixels % width != 0 || pixels / width != height) {
    return fail("PNG encoding failed: pixel buffer length does not match the image size");
  }
  WriteState state{&sink, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (!png) return fail("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("PNG encoding failed: out of memory");
  }
  png_set_write_fn(png, &state, on_write, on_flush);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + size_t{y} * width * 4);
  bool ok = write_png(png, info, width, height, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) return fail(state.error);
  return {};
}

}  // namespace

Result<std::string> encode_png_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  std::string out;
  PngSink sink = [&out](std::string_view bytes) -> Result<void> {
    out.append(bytes);
    return {};
  };
  auto written = write_png_to(width, height, rgba, sink);
  if (!written) return std::unexpected(written.error());
  return out;
}

Result<void> write_png_rgba(const RgbaImage& image, const PngSink& sink) {
  return write_png_to(image.width, image.height, image.rgba, sink);
}

namespace {

// A libpng reader and its info over `state`, destroyed together.
struct PngReadStructs {
  png_structp reader = nullptr;
  png_infop info = nullptr;

  PngReadStructs() = default;
  PngReadStructs(const PngReadStructs&) = delete;
  PngReadStructs& operator=(const PngReadStructs&) = delete;
  ~PngReadStructs() {
    if (reader) png_destroy_read_struct(&reader, info ? &info : nullptr, nullptr);
  }

  // False when libpng is out of memory.
  bool open(ReadState& state) {
    reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_read_error, on_warning);
    if (!reader) return false;
    info = png_create_info_struct(reader);
    if (!info) return false;
    png_set_read_fn(reader, &state, on_read);
    // The sides are ours to bound; libpng's own default (a million pixels a side) is lifted.
    png_set_user_limits(reader, 0x7FFFFFFF, 0x7FFFFFFF);
    return true;
  }
};

// Opens `structs` over `state` and reads the header, whose sides must be within `max_side`.
Result<void> open_png_header(PngReadStructs& structs, ReadState& state, uint32_t max_side, uint32_t& width,
                             uint32_t& height) {
  if (!structs.open(state)) return fail("PNG decoding failed: out of memory");
  if (!read_header(structs.reader, structs.info, width, height)) return fail(state.error);
  if (width == 0 || height == 0 || width > max_side || height > max_side) {
    return fail("unexpected image size " + std::to_string(width) + "x" + std::to_string(height));
  }
  return {};
}

// Decodes with the sides bounded by `max_side` and the pixel buffer and row table by `max_bytes`,
// both judged from the header before anything is allocated.
Result<RgbaImage> decode_png_bounded(std::string_view png, uint32_t max_side, uint64_t max_bytes) {
  ReadState state{png, 0, {}};
  PngReadStructs structs;
  uint32_t width = 0, height = 0;
  if (auto header = open_png_header(structs, state, max_side, width, height); !header) {
    return std::unexpected(header.error());
  }
  png_structp reader = structs.reader;
  Result<RgbaImage> out = fail("");
  if (const uint64_t row_table = uint64_t{height} * sizeof(png_bytep);
      row_table > max_bytes || uint64_t{width} * height > (max_bytes - row_table) / 4) {
    out = fail("Memory limit exceeded: " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels need more than " + std::to_string(max_bytes) + " bytes");
  } else {
    RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = image.rgba.data() + size_t{y} * width * 4;
    out = read_rows(reader, rows.data()) ? Result<RgbaImage>(std::move(image)) : fail(state.error);
  }
  return out;
}

}  // namespace

Result<RgbaImage> decode_png_rgba(std::string_view png, uint32_t max_side) {
  return decode_png_bounded(png, max_side, UINT64_MAX);
}

Result<RgbaImage> decode_png_rgba_within(std::string_view png, uint64_t max_bytes) {
  return decode_png_bounded(png, UINT32_MAX, max_bytes);
}

Result<void> decode_png_rows(std::string_view png, uint32_t max_side, const PngStart& on_start,
                             const PngRowSink& on_row) {
  if (auto header = png_dimensions(png); header && png_is_interlaced(png)) {
    auto image = decode_png_rgba(png, max_side);
    if (!image) return std::unexpected(image.error());
    if (auto started = on_start(image->width, image->height); !started) return started;
    for (uint32_t y = 0; y < image->height; ++y) on_row(image->rgba.data() + size_t{y} * image->width * 4);
    return {};
  }
  ReadState state{png, 0, {}};
  PngReadStructs structs;
  uint32_t width = 0, height = 0;
  if (auto header = open_png_header(structs, state, max_side, width, height); !header) return header;
  png_structp reader = structs.reader;
  Result<void> out;
  if (png_get_interlace_type(reader, structs.info) != PNG_INTERLACE_NONE) {
    // Only when the header chunk was not where png_is_interlaced looks for it.
    out = fail("PNG interlacing not expected");
  } else {
    out = on_start(width, height);
    std::vector<uint8_t> line(out ? size_t{width} * 4 : 0);
    if (out && !read_rows_one_by_one(reader, height, line.data(), on_row)) out = fail(state.error);
  }
  return out;
}

bool png_is_interlaced(std::string_view png) { return png.size() > 28 && png[28] != 0; }

Result<std::pair<uint32_t, uint32_t>> png_dimensions(std::string_view png) {
  // Signature, IHDR length and name, then width and height big-endian.
  if (!has_png_signature(png) || png.size() < 24 || png.substr(12, 4) != "IHDR") return fail("invalid PNG header");
  auto be32 = [&](size_t at) {
    return uint32_t{uint8_t(png[at])} << 24 | uint32_t{uint8_t(png[at + 1])} << 16 |
           uint32_t{uint8_t(png[at + 2])} << 8 | uint8_t(png[at + 3]);
  };
  return std::pair{be32(16), be32(20)};
}

bool has_png_signature(std::string_view bytes) {
  return bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

}  // namespace nolvo::imaging
