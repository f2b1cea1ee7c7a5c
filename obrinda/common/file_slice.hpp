#pragma once
// FileSlice: a byte range start .. end of a readable file (a ByteRangeSource), cut into smaller
// ranges without reading anything. Readers cut a file into its parts by offsets found in the
// file, then read only the parts they need as OwnedBytes.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"

namespace obrinda::common {

// Readable bytes: an opened index file or bytes in memory. Every implementation allows
// concurrent calls of all its operations.
class ByteRangeSource {
 public:
  virtual ~ByteRangeSource() = default;

  virtual std::uint64_t length() const = 0;
  bool is_empty() const { return length() == 0; }
  // A short diagnostic text of the source.
  virtual std::string describe() const = 0;
  // Bytes start .. end (absolute offsets), or an I/O error; a range outside the source is
  // refused as invalid data.
  virtual IoResult<OwnedBytes> read_bytes(std::uint64_t start, std::uint64_t end) const = 0;
  // The same read as a future; the default reads at once and hands back a ready future.
  virtual std::future<IoResult<OwnedBytes>> read_bytes_async(std::uint64_t start,
                                                             std::uint64_t end) const;
};

// A source over bytes already in memory; reads are zero-copy sub-views.
std::shared_ptr<const ByteRangeSource> make_bytes_source(OwnedBytes bytes);

class FileSlice {
 public:
  // The empty slice over the empty bytes (same as file_slice_empty()).
  FileSlice();

  const std::shared_ptr<const ByteRangeSource>& handle() const { return handle_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }

  // The general cut: relative bounds, an absent bound meaning the slice's own start or end.
  // Fails with "assertion failed: start <= orig_range.end", "assertion failed: end >= start" or
  // "assertion failed: end <= orig_range.end" (invalid data), tested in that order.
  IoResult<FileSlice> cut(std::optional<std::uint64_t> lower,
                          std::optional<std::uint64_t> upper) const;

  // "FileSlice(<handle text>, start..end)".
  std::string describe() const;

 private:
  friend FileSlice file_slice_from_handle(std::shared_ptr<const ByteRangeSource> handle);
  FileSlice(std::shared_ptr<const ByteRangeSource> handle, std::uint64_t start,
            std::uint64_t end)
      : handle_(std::move(handle)), start_(start), end_(end) {}

  std::shared_ptr<const ByteRangeSource> handle_;
  std::uint64_t start_;
  std::uint64_t end_;
};

// The slice 0 .. handle->length(); the length is asked once, here. Requires a non-null handle.
FileSlice file_slice_from_handle(std::shared_ptr<const ByteRangeSource> handle);
// A slice over bytes in memory.
FileSlice file_slice_from_bytes(OwnedBytes bytes);
FileSlice file_slice_empty();

// end - start, 0 when end < start.
std::uint64_t file_slice_len(const FileSlice& slice);
inline bool file_slice_is_empty(const FileSlice& slice) { return file_slice_len(slice) == 0; }

// Cuts; offsets are relative to the slice and all results share its handle.
IoResult<FileSlice> file_slice_from_offset(const FileSlice& slice, std::uint64_t n);
IoResult<FileSlice> file_slice_first_bytes(const FileSlice& slice, std::uint64_t n);
IoResult<FileSlice> file_slice_last_bytes(const FileSlice& slice, std::uint64_t n);
// (the first n bytes, the rest from offset n).
IoResult<std::pair<FileSlice, FileSlice>> split_file_slice(const FileSlice& slice,
                                                           std::uint64_t n);
// (all but the last n bytes, the last n bytes); readers take footers with it.
IoResult<std::pair<FileSlice, FileSlice>> split_file_slice_from_end(const FileSlice& slice,
                                                                    std::uint64_t n);

// All bytes of the slice, or the handle's I/O error.
IoResult<OwnedBytes> read_file_slice_bytes(const FileSlice& slice);
// Bytes start .. end relative to the slice. An end beyond the slice's length fails with
// "end of requested range exceeds the fileslice length (END > LEN)".
IoResult<OwnedBytes> file_slice_read_range(const FileSlice& slice, std::uint64_t start,
                                           std::uint64_t end);
// The deferred form; an end beyond the slice fails with "`to` exceeds the fileslice length".
std::future<IoResult<OwnedBytes>> file_slice_read_range_async(const FileSlice& slice,
                                                              std::uint64_t start,
                                                              std::uint64_t end);

// A source that reads through a slice (offsets relative to the slice).
std::shared_ptr<const ByteRangeSource> make_slice_source(FileSlice slice);

}  // namespace obrinda::common
