/*
 * Builds image files in memory from known pixels, as input for tests. JPEG, WebP, TIFF and GIF go
 * through their libraries, while DIB, BMP, ICO and PNG are assembled byte by byte, which permits
 * headers and data an ordinary encoder would not produce. make_bmp wraps the output of make_dib,
 * and both PNG row builders pass through png_of to png_from_chunks, which adds lengths and
 * checksums. Numbers are little-endian in the DIB family and big-endian in PNG. Callers must
 * supply pixel buffers that match the sizes they state.
 */
#include "imaging/testing/image_fixtures.hpp"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace nolvo::imaging::testing {
namespace {

// Low byte first, and bits above the lowest 16 are dropped: 0x1234 becomes 34 12.
void put_le16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put_le32(std::string& out, uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// giflib calls this for each piece of output; UserData is the string given to EGifOpen. Returning
// the full length reports success, as a different count is taken for a write error.
int write_gif_bytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

}  // namespace

RgbaImage gradient(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.rgba.data() + (size_t{y} * width + x) * 4;
      // The divisor is at least 1, so a picture one pixel wide does not divide by zero. Width 5
      // gives 0, 63, 127, 191, 255.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1u, width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1u, height - 1));
      // Wraps past 255, so blue forms diagonal bands: x + y = 37 gives 259, stored as 3.
      p[2] = static_cast<uint8_t>((x + y) * 7);
      p[3] = 255;
    }
  }
  return image;
}

std::string make_jpeg(const RgbaImage& image, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before the compressor is created, since creation can
  // already report errors. The standard one ends the process on a fatal error.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // A null buffer and zero size make the library allocate the output itself, growing it as needed;
  // it is ours to free afterwards.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  // This libjpeg-turbo colour space takes 4-byte pixels and ignores the fourth, so alpha is lost.
  // It must be set before jpeg_set_defaults, which derives the file's colour space from it.
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image.rgba.data()) + size_t{info.next_scanline} * image.width * 4;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Buffer and size are final only after jpeg_finish_compress, so the copy has to wait until here.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string make_cmyk_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& cmyk) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  // For CMYK input the defaults keep CMYK in the file, so the four samples are stored without
  // colour conversion. Quality 100 keeps the loss small but not zero.
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(cmyk.data()) + size_t{info.next_scanline} * width * 4;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Visible pixels survive exactly, but the library's defaults let it change the colour under fully
// transparent ones.
std::string make_webp(const RgbaImage& image) {
  uint8_t* output = nullptr;
  size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                                       static_cast<int>(image.width * 4), &output);
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string make_tiff(const RgbaImage& image) {
  // A writable array, because mkstemp replaces the X characters with the name it chose.
  char path[] = "/tmp/nolvo-fixture-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // mkstemp has created the file and so reserved its name; TIFFOpen opens it again by path, so
  // this descriptor is not needed.
  close(fd);
  TIFF* tiff = TIFFOpen(path, "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  // Declares the fourth sample as alpha that has not been multiplied into the colours. The sample
  // count must be set earlier, as libtiff checks the extra samples against it.
  uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    TIFFWriteScanline(tiff, const_cast<uint8_t*>(image.rgba.data()) + size_t{y} * image.width * 4, y, 0);
  }
  // Closing writes the remaining data and the directory, so the file is complete only after this
  // and can then be read back.
  TIFFClose(tiff);
  std::string out;
  if (FILE* f = std::fopen(path, "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  unlink(path);
  return out;
}

std::string make_gif(uint16_t width, uint16_t height, const std::vector<GifFrame>& frames) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_gif_bytes, &error);
  // Graphics control blocks belong to GIF89a, and the version has to be chosen before the screen
  // descriptor writes the header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 8, 0, nullptr);
  for (const GifFrame& frame : frames) {
    if (frame.transparent >= 0) {
      // The flag byte 1 switches transparency on, the two zeros are the delay, and the last byte
      // is the transparent index. The block applies to the image that follows, so it comes before
      // the descriptor.
      GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(frame.transparent)};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    std::vector<GifColorType> colours;
    for (uint32_t c : frame.palette) {
      colours.push_back(
          {static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8), static_cast<GifByteType>(c)});
    }
    // giflib returns null unless the colour count is a power of two, so palettes must have such a
    // length.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, map);
    std::vector<uint32_t> order;
    if (frame.interlaced) {
      // giflib writes lines in the order given, so interlacing is done here in four passes. A
      // height of 8 gives rows 0, 4, 2, 6, 1, 3, 5, 7.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (uint32_t y = start; y < frame.height; y += step) order.push_back(y);
      }
    } else {
      for (uint32_t y = 0; y < frame.height; ++y) order.push_back(y);
    }
    for (uint32_t y : order) {
      EGifPutLine(gif, const_cast<GifPixelType*>(frame.indices.data()) + size_t{y} * frame.width, frame.width);
    }
    GifFreeMapObject(map);
  }
  EGifCloseFile(gif, &error);
  return out;
}

GifFrame grey_frame(uint16_t width, uint16_t height, const std::vector<uint8_t>& greys) {
  GifFrame frame{0, 0, width, height, {}, {}, -1, false};
  // Entry i is grey i, so the grey values can serve directly as indices.
  for (uint32_t i = 0; i < 256; ++i) frame.palette.push_back(i << 16 | i << 8 | i);
  frame.indices = greys;
  return frame;
}

// Requires bits to be 24 or 32; no palette is written. With 24, alpha is left out of the colour
// rows.
std::string make_dib(const RgbaImage& image, int bits, bool icon) {
  std::string out;
  put_le32(out, 40);
  put_le32(out, image.width);
  // In an icon the header height counts the colour rows and the mask rows together, hence twice
  // the picture's.
  put_le32(out, image.height * (icon ? 2 : 1));
  put_le16(out, 1);
  put_le16(out, static_cast<uint32_t>(bits));
  put_le32(out, 0);  // BI_RGB
  for (int i = 0; i < 5; ++i) put_le32(out, 0);
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits fill 9 bytes and take (72 + 31)
  // / 32 * 4 = 12.
  const uint32_t stride = (image.width * bits + 31) / 32 * 4;
  for (uint32_t row = 0; row < image.height; ++row) {
    // A positive height means bottom-up storage, so the last picture row is written first.
    const uint8_t* in = image.rgba.data() + size_t{image.height - 1 - row} * image.width * 4;
    std::string line;
    for (uint32_t x = 0; x < image.width; ++x, in += 4) {
      line += static_cast<char>(in[2]), line += static_cast<char>(in[1]), line += static_cast<char>(in[0]);
      if (bits == 32) line += static_cast<char>(in[3]);
    }
    line.resize(stride, '\0');
    out += line;
  }
  if (icon) {
    const uint32_t mask_stride = (image.width + 31) / 32 * 4;
    for (uint32_t row = 0; row < image.height; ++row) {
      const uint8_t* in = image.rgba.data() + size_t{image.height - 1 - row} * image.width * 4;
      std::string line(mask_stride, '\0');
      for (uint32_t x = 0; x < image.width; ++x) {
        // A set bit marks a pixel as transparent, and only alpha 0 sets it. Bits run from the high
        // end: x = 10 sets 0x20 in byte 1.
        if (in[x * 4 + 3] == 0) line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
      }
      out += line;
    }
  }
  return out;
}

std::string make_rle_dib(uint32_t width, uint32_t height, int bits, const std::vector<uint32_t>& palette,
                         const std::string& runs) {
  std::string out;
  put_le32(out, 40);
  put_le32(out, width);
  put_le32(out, height);
  put_le16(out, 1);
  put_le16(out, static_cast<uint32_t>(bits));
  // Compression 1 is RLE8 and 2 is RLE4, so any depth other than 8 is labelled RLE4. The runs are
  // appended unchecked, which allows malformed ones.
  put_le32(out, bits == 8 ? 1 : 2);
  put_le32(out, static_cast<uint32_t>(runs.size()));
  put_le32(out, 0), put_le32(out, 0);
  put_le32(out, static_cast<uint32_t>(palette.size()));
  put_le32(out, 0);
  // A colour 0xRRGGBB comes out as blue, green, red, zero, the order of a DIB palette.
  for (uint32_t c : palette) put_le32(out, c);
  return out + runs;
}

std::string make_bmp(const RgbaImage& image, int bits) {
  std::string dib = make_dib(image, bits);
  std::string out = "BM";
  put_le32(out, static_cast<uint32_t>(14 + dib.size()));
  put_le32(out, 0);
  // Pixels start after the 14-byte file header and the 40-byte DIB header, as there is no palette
  // between.
  put_le32(out, 14 + 40);
  return out + dib;
}

std::string make_ico(const std::vector<IcoEntry>& entries) {
  std::string out;
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, static_cast<uint32_t>(entries.size()));
  // Image data begins after the 6-byte header and 16 bytes per entry, so with two entries the
  // first image is at 38.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
  for (const IcoEntry& e : entries) {
    // The side has a single byte, and the format uses 0 to mean 256.
    out += static_cast<char>(e.width >= 256 ? 0 : e.width);
    out += static_cast<char>(e.height >= 256 ? 0 : e.height);
    out += '\0', out += '\0';
    put_le16(out, 1);
    put_le16(out, e.bits);
    put_le32(out, static_cast<uint32_t>(e.bytes.size()));
    put_le32(out, offset);
    offset += static_cast<uint32_t>(e.bytes.size());
  }
  // Images must follow in the order of the entries, because the offsets were summed in that order.
  for (const IcoEntry& e : entries) out += e.bytes;
  return out;
}

// Writes the chunks as given, without checking names, order or content, so tests can build invalid
// files whose checksums are still right.
std::string png_from_chunks(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&out](uint64_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  };
  for (const auto& [name, data] : chunks) {
    std::string body = name + data;
    be32(data.size());
    out += body;
    // The checksum covers the name and the data but not the length.
    be32(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  }
  return out;
}

namespace {

std::string png_of(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, bool adam7, std::string_view rows,
                   const std::vector<std::pair<std::string, std::string>>& extra) {
  // compressBound gives the largest size the result can have. compress then stores the real size,
  // and the string is cut to it.
  std::string idat(compressBound(rows.size()), '\0');
  uLongf size = idat.size();
  if (compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size()) !=
      Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  idat.resize(size);
  std::string ihdr;
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
  }
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(colour);
  // Compression method and filter method, for which PNG defines only 0.
  ihdr += std::string(2, '\0');
  ihdr += static_cast<char>(adam7 ? 1 : 0);
  std::vector<std::pair<std::string, std::string>> chunks{{"IHDR", ihdr}};
  // Extra chunks go between IHDR and IDAT, where a palette, transparency or gamma has to stand to
  // affect the pixels.
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  chunks.push_back({"IDAT", idat});
  chunks.push_back({"IEND", ""});
  return png_from_chunks(chunks);
}

}  // namespace

// Each row must start with its filter byte. The amount of data is not compared with the size, so a
// header may promise far more than follows.
std::string png_from_rows(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, std::string_view rows,
                          const std::vector<std::pair<std::string, std::string>>& extra) {
  return png_of(width, height, depth, colour, false, rows, extra);
}

// The rows must already be split into the Adam7 passes, in pass order and each with its filter
// byte; only the header flag is set here.
std::string png_from_adam7_rows(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, std::string_view rows) {
  return png_of(width, height, depth, colour, true, rows, {});
}

}  // namespace nolvo::imaging::testing
