/*
 * Decodes a GIF's first image to RGBA and reads its screen size. decode_gif() opens a GifReader,
 * checks the screen against the limits, and only then lets decode_first_frame() allocate the
 * canvas and walk the records. gif_dimensions() takes the size straight from the header bytes,
 * without giflib. giflib pulls its input through read_source(), whose position in the shared
 * Source only moves forward, so records already read are not visited again.
 */
#include "imaging/gif.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace nolvo::imaging {

// Lives on the heap because giflib keeps its address as UserData, which must stay the same when
// the reader is moved.
struct GifReader::Source {
  std::string_view bytes;
  size_t pos = 0;
};

namespace {

int read_source(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifReader::Source*>(gif->UserData);
  // A negative length counts as zero and the remaining bytes cap the read: with 3 left, a request
  // for 8 copies 3 and returns 3. `pos` thus never passes the size, so the subtraction cannot
  // wrap.
  size_t n = std::min(static_cast<size_t>(std::max(length, 0)), source->bytes.size() - source->pos);
  std::memcpy(out, source->bytes.data() + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

std::unexpected<Error> gif_failure(int code) {
  const char* text = GifErrorString(code);
  return fail(text ? text : "GIF error " + std::to_string(code));
}

// Rows of an interlaced image in the order they are stored.
std::vector<uint32_t> row_order(uint32_t height, bool interlaced) {
  std::vector<uint32_t> rows;
  rows.reserve(height);
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  // Four passes with their own start and step: height 10 gives 0 8, then 4, then 2 6, then 1 3 5 7
  // 9.
  constexpr uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
  }
  return rows;
}

}  // namespace

GifReader::GifReader(std::unique_ptr<Source> source, GifFileType* gif) : source_(std::move(source)), gif_(gif) {}

// The moved-from reader is left with a null handle, so its destructor closes nothing.
GifReader::GifReader(GifReader&& other) noexcept
    : source_(std::move(other.source_)), gif_(std::exchange(other.gif_, nullptr)) {}

// Swapping hands the old handle and its source to `other`, whose destructor releases them.
GifReader& GifReader::operator=(GifReader&& other) noexcept {
  std::swap(source_, other.source_);
  std::swap(gif_, other.gif_);
  return *this;
}

GifReader::~GifReader() {
  if (gif_) {
    int error = 0;
    DGifCloseFile(gif_, &error);
  }
}

Result<GifReader> GifReader::open(std::string_view bytes) {
  auto source = std::make_unique<Source>(Source{bytes, 0});
  int error = 0;
  GifFileType* gif = DGifOpen(source.get(), read_source, &error);
  if (!gif) return gif_failure(error);
  return GifReader(std::move(source), gif);
}

uint32_t GifReader::screen_width() const { return static_cast<uint32_t>(std::max(gif_->SWidth, 0)); }
uint32_t GifReader::screen_height() const { return static_cast<uint32_t>(std::max(gif_->SHeight, 0)); }

Result<RgbaImage> GifReader::decode_first_frame(const DecoderLimits& limits) {
  const uint32_t width = screen_width(), height = screen_height();
  RgbaImage canvas{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 0)};
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return gif_failure(gif_->Error);
    if (type == TERMINATE_RECORD_TYPE) return fail("GIF holds no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return gif_failure(gif_->Error);
      // The block starts with its length; bit 0 of the next byte switches transparency on and byte
      // 4 holds the index. Otherwise -1 is kept, which no pixel index equals.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) transparent = (block[1] & 1) ? block[4] : -1;
      // The remaining sub-blocks have to be read through before the next record can start.
      while (block) {
        if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return gif_failure(gif_->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif_) == GIF_ERROR) return gif_failure(gif_->Error);
    const GifImageDesc& desc = gif_->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
    if (!map || !map->Colors) return fail("GIF frame has no colour table");
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return fail("GIF frame is empty");
    const uint32_t fw = static_cast<uint32_t>(desc.Width), fh = static_cast<uint32_t>(desc.Height);
    // The frame is decoded row by row; its area still bounds the decoding work.
    if (auto ok = check_limits(fw, fh, limits); !ok) return std::unexpected(ok.error());
    std::vector<GifPixelType> line(fw);
    const uint32_t left = static_cast<uint32_t>(desc.Left), top = static_cast<uint32_t>(desc.Top);
    for (uint32_t row : row_order(fh, desc.Interlace)) {
      if (DGifGetLine(gif_, line.data(), desc.Width) == GIF_ERROR) return gif_failure(gif_->Error);
      uint64_t y = uint64_t{top} + row;
      // A row below the screen is dropped only after it was read, as the compressed lines come in
      // sequence and an interlaced frame can return to higher rows.
      if (y >= height) continue;
      uint8_t* out = canvas.rgba.data() + (y * width) * 4;
      for (uint32_t x = 0; x < fw && uint64_t{left} + x < width; ++x) {
        int index = line[x];
        // Skipped pixels keep the canvas's zeros, so they stay fully transparent.
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        uint8_t* px = out + (size_t{left} + x) * 4;
        px[0] = c.Red, px[1] = c.Green, px[2] = c.Blue, px[3] = 255;
      }
    }
    return canvas;
  }
}

Result<Dimensions> gif_dimensions(std::string_view bytes, const DecoderLimits& limits) {
  // The prefix covers both GIF87a and GIF89a; the screen size sits in bytes 6 to 9, hence the
  // minimum of 10.
  if (bytes.size() < 10 || bytes.substr(0, 4) != "GIF8") return fail("not a GIF file");
  Dimensions d{read_le16(bytes, 6), read_le16(bytes, 8)};
  if (auto ok = check_limits(d.width, d.height, limits); !ok) return std::unexpected(ok.error());
  return d;
}

Result<RgbaImage> decode_gif(std::string_view bytes, const DecoderLimits& limits) {
  auto reader = GifReader::open(bytes);
  if (!reader) return std::unexpected(reader.error());
  if (reader->screen_width() == 0 || reader->screen_height() == 0) return fail("GIF screen has a zero side");
  if (auto ok = check_limits(reader->screen_width(), reader->screen_height(), limits); !ok) {
    return std::unexpected(ok.error());
  }
  return reader->decode_first_frame(limits);
}

}  // namespace nolvo::imaging
