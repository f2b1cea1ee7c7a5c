/*
 * Builds tar archives in memory, block by block, and compresses bytes to gzip or xz. For each
 * entry make_tar writes the optional long-name records, then the header from tar_header, then the
 * data, padding to 512 bytes after each body. The compressors take any bytes and throw when their
 * library reports an error.
 */
#include "src/extensions/tar_fixture.hpp"

#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace nolvo::extensions::testing {
namespace {

// Text longer than the field is cut, and no terminator is added; the rest of the field keeps its
// zeros.
void put(std::string& block, size_t offset, std::string_view text, size_t length) {
  if (!text.empty()) std::memcpy(block.data() + offset, text.data(), std::min(text.size(), length));
}

// Writes length - 1 zero-padded digits and leaves the last byte NUL: mode 0644 in 8 bytes becomes
// 0000644. The value must fit those digits, so a 12-byte size field holds less than 8 GiB.
void put_octal(std::string& block, size_t offset, uint64_t value, size_t length) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(length - 1), static_cast<unsigned long long>(value));
  put(block, offset, text, length - 1);
}

// Counts from the start of the archive: 513 bytes get 511 zeros, 512 get none.
void pad(std::string& out) { out.append((512 - out.size() % 512) % 512, '\0'); }

}  // namespace

std::string tar_header(std::string_view name, char type, uint64_t size, uint32_t mode, std::string_view prefix,
                       std::string_view link) {
  std::string h(512, '\0');
  put(h, 0, name, 100);
  put_octal(h, 100, mode, 8);
  put_octal(h, 108, 0, 8);
  put_octal(h, 116, 0, 8);
  put_octal(h, 124, size, 12);
  put_octal(h, 136, 0, 12);
  h[156] = type;
  put(h, 157, link, 100);
  // The literal is split because \000 would be a single character.
  put(h, 257, std::string_view("ustar\0" "00", 8), 8);
  put(h, 345, prefix, 155);
  // The checksum is summed with its own field as spaces; six digits and a NUL then replace seven
  // of them.
  put(h, 148, "        ", 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char text[8];
  std::snprintf(text, sizeof text, "%06o", sum);
  put(h, 148, std::string_view(text, 7), 7);
  return h;
}

std::string make_tar(const std::vector<TarFixtureEntry>& entries) {
  std::string out;
  for (const TarFixtureEntry& e : entries) {
    std::string_view short_name = e.name;
    if (e.long_name) {
      out += tar_header("././@LongLink", 'L', e.name.size() + 1);
      out += e.name;
      out += '\0';
      pad(out);
      short_name = "short";
    }
    if (e.pax_path) {
      std::string record = " path=" + e.name + "\n";
      // The length counts its own digits, so it is recomputed until it agrees with itself: a
      // 92-character name gives 99, 101, then 102.
      size_t length = record.size();
      while (std::to_string(length).size() + record.size() != length) length = std::to_string(length).size() + record.size();
      record = std::to_string(length) + record;
      out += tar_header("PaxHeader", 'x', record.size());
      out += record;
      pad(out);
      short_name = "short";
    }
    // A link's target sits in the header, so its size is 0 and no data follows.
    const bool link = e.type == '1' || e.type == '2';
    out += tar_header(short_name, e.type, link ? 0 : e.data.size(), e.mode, e.prefix, link ? e.data : "");
    if (!link) {
      out += e.data;
      pad(out);
    }
  }
  out.append(1024, '\0');
  return out;
}

std::string gzip_bytes(std::string_view bytes) {
  z_stream strm{};
  if (deflateInit2(&strm, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  // The bound leaves room for the whole stream, so one Z_FINISH call must reach the end.
  std::string out(deflateBound(&strm, bytes.size()) + 64, '\0');
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  strm.avail_in = static_cast<uInt>(bytes.size());
  strm.next_out = reinterpret_cast<Bytef*>(out.data());
  strm.avail_out = static_cast<uInt>(out.size());
  if (deflate(&strm, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(strm.total_out);
  deflateEnd(&strm);
  return out;
}

std::string xz_bytes(std::string_view bytes, uint32_t preset) {
  std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
  size_t written = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size(), reinterpret_cast<uint8_t*>(out.data()), &written, out.size()) != LZMA_OK) {
    throw std::runtime_error("xz");
  }
  out.resize(written);
  return out;
}

}  // namespace nolvo::extensions::testing
