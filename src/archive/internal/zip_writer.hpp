#pragma once
// Writes a ZIP archive entry by entry into a file, every entry deflated.
//
// Entries are written in the plain form whenever their sizes fit in 32 bits: version needed 2.0,
// CRC and sizes in the local header (patched in once the data is written), no data descriptor.
// An entry whose uncompressed or compressed size reaches the size limit is refused; ZIP64 fields
// appear only where the archive itself outgrows the plain form (an entry starting at 4 GiB or
// more, more than 65,535 entries, a directory past 4 GiB).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/file.hpp"

namespace nolvo::archive {

// Without ZIP64 every size must stay below this.
inline constexpr uint64_t kZip32Limit = 0xFFFFFFFFull;

// Unix mode bits in the high half of the external attributes, MS-DOS bits in the low half.
inline constexpr uint32_t kZipFileAttributes = 0100666u << 16;
inline constexpr uint32_t kZipDirAttributes = (040777u << 16) | 0x10u;
inline constexpr uint32_t kZipLinkAttributes = 0120777u << 16;

// The reason an entry of `limit` bytes or more is refused.
std::string zip_entry_too_large(uint64_t limit);

struct ZipEntryHeader {
  std::string_view name;            // '/' separated; folders end with '/'
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t external_attributes = kZipFileAttributes;
};

// Raw deflate data of one entry, with the sum and size of its input.
struct DeflatedData {
  std::string bytes;
  uint32_t crc = 0;
  uint64_t size = 0;
};

// Deflates `data` at `level` with the settings ZipWriter uses, reusing one compressor per thread.
Result<DeflatedData> deflate_entry(std::string_view data, int level);

class ZipWriter {
 public:
  // Writes into `file` (open for writing, empty), which it owns and closes.
  // `size_limit` is the first refused entry size; tests lower it.
  ZipWriter(std::unique_ptr<platform::File> file, int level, uint64_t size_limit = kZip32Limit);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Writes the local header of a new entry; the previous one must be finished.
  Result<void> start_entry(const ZipEntryHeader& header);
  // Compresses `data` into the current entry. Fails with the reason alone.
  Result<void> write(std::string_view data);
  // Ends the current entry's data and fills in its CRC and sizes.
  Result<void> finish_entry();
  // Writes a whole entry whose data `deflated` was made by deflate_entry(); the bytes equal what
  // start_entry(), write() and finish_entry() would give for the same data.
  Result<void> add_deflated_entry(const ZipEntryHeader& header, const DeflatedData& deflated);
  // Writes the central directory and the end record and closes the file.
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nolvo::archive
