#pragma once
// A reader of tar archives (ustar, GNU long names 'L'/'K', pax 'x' headers) over a byte source.
// Headers are checked (checksum, octal or base-256 numbers) and every size is bounded before
// anything is allocated; entry data is read or skipped, never held.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::platform {
class File;
}

namespace nolvo::extensions {

// Where the archive bytes come from.
class TarSource {
 public:
  virtual ~TarSource() = default;
  // Up to `buffer.size()` next bytes; 0 at the end.
  virtual Result<size_t> read(std::span<char> buffer) = 0;
  // Passes over the next `count` bytes; fails when fewer remain.
  virtual Result<void> skip(uint64_t count) = 0;
};

// Bytes in memory, borrowed for the source's life.
class MemoryTarSource final : public TarSource {
 public:
  explicit MemoryTarSource(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> read(std::span<char> buffer) override;
  Result<void> skip(uint64_t count) override;

 private:
  std::string_view bytes_;
  size_t offset_ = 0;
};

// An open regular file read from its start through a buffer; the file is borrowed.
class FileTarSource final : public TarSource {
 public:
  explicit FileTarSource(platform::File& file);
  Result<size_t> read(std::span<char> buffer) override;
  Result<void> skip(uint64_t count) override;

 private:
  platform::File& file_;
  uint64_t size_;
  uint64_t offset_ = 0;
};

enum class TarEntryType : uint8_t { kFile, kDirectory, kHardLink, kSymbolicLink, kOther };

struct TarEntry {
  std::string path;  // as stored (pax or GNU long name first), valid UTF-8
  TarEntryType type = TarEntryType::kOther;
  uint64_t size = 0;  // bytes of data that follow the header
  uint32_t mode = 0;  // permission bits; 0 when the field is malformed
};

// Reads entries one after the other. After next() gave an entry, its data is read with
// read_data() (any part of it); the rest is skipped by the next call to next().
class TarReader {
 public:
  explicit TarReader(TarSource& source) : source_(source) {}

  // The next entry, or none at the end-of-archive zero block (or at the very end of the data
  // on a block boundary). Fails with "Failed to read tar entry: {}" for a malformed header or
  // truncated data, and with "Failed to read tar entry path: {}" for a path that is empty or
  // not UTF-8.
  Result<std::optional<TarEntry>> next();

  // Up to `buffer.size()` more bytes of the current entry's data; 0 once all was read. Fails
  // with "unexpected end of archive" when the data is cut short.
  Result<size_t> read_data(std::span<char> buffer);

 private:
  Result<void> finish_entry();
  Result<std::string> read_extension(uint64_t size);

  TarSource& source_;
  uint64_t remaining_ = 0;  // data bytes of the current entry still unread
  uint64_t padding_ = 0;    // bytes after the data up to the block boundary
};

// Largest GNU long name or pax header accepted.
inline constexpr uint64_t kMaxTarExtensionBytes = 1u << 20;

}  // namespace nolvo::extensions
