#pragma once
// Test fixtures: small ZIP archives written byte by byte (any stored name bytes, LZMA, xz and zstd
// data, damaged checksums) or through libzip (AES encryption). For tests only.

#include <cstdint>
#include <string>
#include <vector>

namespace nolvo::archive::testing {

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflate = 8;
inline constexpr uint16_t kDeflate64 = 9;
inline constexpr uint16_t kLzma = 14;
inline constexpr uint16_t kZstd = 93;
inline constexpr uint16_t kXz = 95;

struct RawZipEntry {
  std::string name = {};     // stored name bytes, as given
  std::string data = {};     // uncompressed content
  uint16_t method = kStored;  // stored, deflate, LZMA, zstd or xz; other methods store `data` raw
  uint16_t flags = 0;        // general-purpose bits to set besides the ones the method needs
  bool corrupt_crc = false;  // record a CRC-32 that does not match `data`
  uint8_t host = 0;          // host system in "version made by": 0 MS-DOS/Windows, 3 Unix
};

// Writes `entries` as a ZIP archive at `path`; false when a compressor or the file fails. With
// `zip64_end` the directory is found through a ZIP64 end record.
bool write_raw_zip(const std::string& path, const std::vector<RawZipEntry>& entries, bool zip64_end = false);

struct LibzipEntry {
  std::string name = {};
  std::string data = {};
  uint16_t encryption = 0;  // ZIP_EM_* value, 0 for none
  std::string password = {};
  bool store = false;       // stored instead of deflated
};

// Writes `entries` through libzip; false on failure.
bool write_libzip_zip(const std::string& path, const std::vector<LibzipEntry>& entries);

}  // namespace nolvo::archive::testing
