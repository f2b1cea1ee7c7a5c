/*
 * Builds test archives in two ways. The raw writer assembles the whole file in memory: local
 * headers with their data go into one string and directory records into another, which is appended
 * before the end records, and the bytes are then written at once. Its compression helpers return
 * nothing on failure, which makes the writer return false before it touches the disk. The other
 * writer leaves the format to libzip.
 */
#include "src/archive/zip_fixture.hpp"

#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace nolvo::archive::testing {
namespace {

// Writes the low 16 bits, least significant byte first, as ZIP requires: 63 becomes 3F 00.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::optional<std::string> deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits give raw deflate without the zlib header and trailer, which is the form
  // ZIP stores.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // Room for the worst case, so a single deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Released before the result is tested, so the failure path frees the stream as well.
  deflateEnd(&z);
  if (ret != Z_STREAM_END) return std::nullopt;
  return out;
}

// LZMA as ZIP stores it: SDK version, properties size, properties, raw LZMA1 with an end marker.
std::optional<std::string> lzma_zip(const std::string& data) {
  lzma_options_lzma options;
  // This call returns true on failure, unlike the others, which return a status code.
  if (lzma_lzma_preset(&options, 1)) return std::nullopt;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5];
  if (lzma_properties_encode(&filters[0], props) != LZMA_OK) return std::nullopt;
  // SDK version bytes 9 and 20, then the properties size 5 as a little-endian 16-bit number.
  std::string out = {'\x09', '\x14', '\x05', '\x00'};
  out.append(reinterpret_cast<char*>(props), sizeof props);
  size_t start = out.size();
  // The raw encoder has no bound function here, so this is an allowance: 100 bytes of data get
  // 1174. If it were too small, the encoder would report an error and the result would be empty.
  out.resize(start + data.size() + data.size() / 2 + 1024);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<uint8_t*>(out.data() + start), &pos, out.size() - start) != LZMA_OK) {
    return std::nullopt;
  }
  // pos counts from start, so the nine header bytes are added back.
  out.resize(start + pos);
  return out;
}

std::optional<std::string> xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
    return std::nullopt;
  }
  out.resize(pos);
  return out;
}

std::optional<std::string> zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // The return value is either a size or an error code, so it must be tested before it is used as
  // a length.
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace

bool write_raw_zip(const std::string& path, const std::vector<RawZipEntry>& entries, bool zip64_end) {
  std::string file;
  std::string central;
  for (const RawZipEntry& entry : entries) {
    std::optional<std::string> packed;
    uint16_t flags = entry.flags;
    switch (entry.method) {
      case kDeflate: packed = deflate_raw(entry.data); break;
      // For LZMA, flag bit 1 tells the reader that the stream ends with an end marker.
      case kLzma: packed = lzma_zip(entry.data); flags |= 1u << 1; break;
      case kXz: packed = xz(entry.data); break;
      case kZstd: packed = zstd(entry.data); break;
      default: packed = entry.data; break;
    }
    if (!packed) return false;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    // XOR with a nonzero constant always changes the value. Both headers receive the same wrong
    // checksum, so they still agree with each other.
    if (entry.corrupt_crc) crc ^= 0x5A5A5A5A;
    // Taken before the local header is appended, since the directory must point at its signature.
    // After a stored "a.txt" holding one byte, the next offset is 30 + 5 + 1 = 36.
    uint32_t offset = static_cast<uint32_t>(file.size());
    // The 26 bytes that local and directory headers share, in the same order. Writing both from
    // here keeps them consistent.
    auto common = [&](std::string& out) {
      put16(out, 63);  // version needed
      put16(out, flags);
      put16(out, entry.method);
      put16(out, 0);       // time
      put16(out, 0x21);    // date: 1980-01-01
      put32(out, crc);
      put32(out, static_cast<uint32_t>(packed->size()));
      put32(out, static_cast<uint32_t>(entry.data.size()));
      put16(out, static_cast<uint32_t>(entry.name.size()));
      put16(out, 0);  // extra length
    };
    put32(file, 0x04034b50);
    common(file);
    file += entry.name;
    file += *packed;
    put32(central, 0x02014b50);
    // The host is the high byte, so Unix (3) gives 0x033F.
    put16(central, static_cast<uint16_t>(entry.host << 8 | 63));  // version made by
    common(central);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += entry.name;
  }
  uint32_t cd_offset = static_cast<uint32_t>(file.size());
  file += central;
  uint32_t count = static_cast<uint32_t>(entries.size());
  if (zip64_end) {
    uint32_t end64_offset = static_cast<uint32_t>(file.size());
    put32(file, 0x06064b50);
    // Counts what follows this 8-byte field: two versions (4), two disk numbers (8) and four
    // 64-bit values (32).
    put32(file, 44);  // size of the rest of the record, low half
    put32(file, 0);
    put16(file, 45);
    put16(file, 45);
    put32(file, 0);  // this disk
    put32(file, 0);  // directory disk
    // Entries on this disk, entries in total, directory size and directory offset, each as a low
    // half and a zero high half.
    for (uint32_t v : {count, count, static_cast<uint32_t>(central.size()), cd_offset}) {
      put32(file, v);
      put32(file, 0);
    }
    put32(file, 0x07064b50);
    put32(file, 0);
    put32(file, end64_offset);
    put32(file, 0);
    put32(file, 1);
  }
  put32(file, 0x06054b50);
  put16(file, 0);
  put16(file, 0);
  // All-ones fields send the reader to the ZIP64 record for the real values.
  put16(file, zip64_end ? 0xFFFF : count);
  put16(file, zip64_end ? 0xFFFF : count);
  put32(file, zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  put32(file, zip64_end ? 0xFFFFFFFF : cd_offset);
  put16(file, 0);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  // Flushing first lets a late write error show in the returned state.
  return static_cast<bool>(out.flush());
}

bool write_libzip_zip(const std::string& path, const std::vector<LibzipEntry>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) return false;
  for (const LibzipEntry& entry : entries) {
    // The final 0 keeps ownership with the caller. libzip reads the buffer only when closing, so
    // entries must stay alive until then.
    zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
    zip_int64_t index = source == nullptr ? -1 : zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A successful add takes over the source, so it is freed here only because the add failed.
      zip_source_free(source);
      zip_discard(zip);
      return false;
    }
    auto i = static_cast<zip_uint64_t>(index);
    if ((entry.store && zip_set_file_compression(zip, i, ZIP_CM_STORE, 0) != 0) ||
        (entry.encryption != 0 && zip_file_set_encryption(zip, i, entry.encryption, entry.password.c_str()) != 0)) {
      zip_discard(zip);
      return false;
    }
  }
  // The archive is written at this point. A failed close leaves the handle open, so it still has
  // to be discarded.
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    return false;
  }
  return true;
}

}  // namespace nolvo::archive::testing
