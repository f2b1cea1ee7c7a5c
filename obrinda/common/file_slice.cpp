/*
 * Cuts byte ranges out of a shared source by arithmetic alone and touches the bytes only when a
 * read is asked for. The cutting functions come down to FileSlice::cut, which checks both bounds
 * and returns a new slice over the same handle. Reads add the slice's start to the requested
 * offsets and hand the absolute range to that handle. A source may itself wrap a slice, so slices
 * nest and each layer adds its own start. Refused ranges come back as invalid data, in the
 * deferred read through a future that is already ready.
 */
#include "obrinda/common/file_slice.hpp"

namespace obrinda::common {
namespace {

// The value is set before the future is handed out, so get() does not wait. The future keeps the
// shared state alive after the local promise is gone.
std::future<IoResult<OwnedBytes>> ready(IoResult<OwnedBytes> result) {
  std::promise<IoResult<OwnedBytes>> promise;
  promise.set_value(std::move(result));
  return promise.get_future();
}

class BytesSource final : public ByteRangeSource {
 public:
  explicit BytesSource(OwnedBytes bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t length() const override { return bytes_.size(); }
  std::string describe() const override { return bytes_.describe(); }
  IoResult<OwnedBytes> read_bytes(std::uint64_t start, std::uint64_t end) const override {
    return bytes_.slice(start, end);
  }
  // Completes at once: the read is a sub-view.
  std::future<IoResult<OwnedBytes>> read_bytes_async(std::uint64_t start,
                                                     std::uint64_t end) const override {
    return ready(read_bytes(start, end));
  }

 private:
  OwnedBytes bytes_;
};

// Offsets count from the slice's beginning: over a slice 10..30, a read of 0..5 reaches the inner
// handle as 10..15. The slice is held by value and with it a share of the inner handle, which
// therefore lives at least as long as this source.
class SliceSource final : public ByteRangeSource {
 public:
  explicit SliceSource(FileSlice slice) : slice_(std::move(slice)) {}

  std::uint64_t length() const override { return file_slice_len(slice_); }
  std::string describe() const override { return slice_.describe(); }
  IoResult<OwnedBytes> read_bytes(std::uint64_t start, std::uint64_t end) const override {
    return file_slice_read_range(slice_, start, end);
  }
  // Forwarded instead of left to the base class, whose default would read at once; an inner source
  // that really defers its reads keeps doing so.
  std::future<IoResult<OwnedBytes>> read_bytes_async(std::uint64_t start,
                                                     std::uint64_t end) const override {
    return file_slice_read_range_async(slice_, start, end);
  }

 private:
  FileSlice slice_;
};

std::string start_after_end(std::uint64_t start, std::uint64_t end) {
  return "slice index starts at " + std::to_string(start) + " but ends at " + std::to_string(end);
}

// Default-constructed slices share this one source. It is built on first use, and the language
// makes that initialization thread-safe.
const std::shared_ptr<const ByteRangeSource>& empty_source() {
  static const std::shared_ptr<const ByteRangeSource> source =
      std::make_shared<const BytesSource>(owned_bytes_empty());
  return source;
}

}  // namespace

std::future<IoResult<OwnedBytes>> ByteRangeSource::read_bytes_async(std::uint64_t start,
                                                                    std::uint64_t end) const {
  // Read now: a future that read later could outlive the source.
  return ready(read_bytes(start, end));
}

std::shared_ptr<const ByteRangeSource> make_bytes_source(OwnedBytes bytes) {
  return std::make_shared<const BytesSource>(std::move(bytes));
}

std::shared_ptr<const ByteRangeSource> make_slice_source(FileSlice slice) {
  return std::make_shared<const SliceSource>(std::move(slice));
}

FileSlice::FileSlice() : handle_(empty_source()), start_(0), end_(0) {}

// Both bounds count from start_, so upper is an end offset and not a length. On a slice 10..30,
// lower 5 and upper 15 give 15..25; lower 20 gives the empty slice 30..30, and lower 21 is
// refused.
IoResult<FileSlice> FileSlice::cut(std::optional<std::uint64_t> lower,
                                   std::optional<std::uint64_t> upper) const {
  std::uint64_t new_start = 0;
  // Overflow is tested first, because a wrapped sum could be small enough to pass the comparison
  // with end_.
  if (__builtin_add_overflow(start_, lower.value_or(0), &new_start) || new_start > end_) {
    return invalid_data("assertion failed: start <= orig_range.end");
  }
  std::uint64_t new_end = end_;
  if (upper.has_value()) {
    // An overflowing addition counts as an end before the start.
    if (__builtin_add_overflow(start_, *upper, &new_end) || new_end < new_start) {
      return invalid_data("assertion failed: end >= start");
    }
  }
  // This keeps a cut from growing past its parent: on 10..30 an upper bound of 21 gives 31 and
  // fails.
  if (new_end > end_) return invalid_data("assertion failed: end <= orig_range.end");
  return FileSlice(handle_, new_start, new_end);
}

std::string FileSlice::describe() const {
  return "FileSlice(" + handle_->describe() + ", " + std::to_string(start_) + ".." +
         std::to_string(end_) + ")";
}

FileSlice file_slice_from_handle(std::shared_ptr<const ByteRangeSource> handle) {
  // Taken before the return statement moves the handle away; after the move there would be nothing
  // to ask.
  std::uint64_t length = handle->length();
  return FileSlice(std::move(handle), 0, length);
}

FileSlice file_slice_from_bytes(OwnedBytes bytes) {
  return file_slice_from_handle(make_bytes_source(std::move(bytes)));
}

FileSlice file_slice_empty() { return FileSlice(); }

std::uint64_t file_slice_len(const FileSlice& slice) {
  // Without the comparison, the unsigned subtraction would wrap to a huge length.
  return slice.end() < slice.start() ? 0 : slice.end() - slice.start();
}

IoResult<FileSlice> file_slice_from_offset(const FileSlice& slice, std::uint64_t n) {
  return slice.cut(n, std::nullopt);
}

IoResult<FileSlice> file_slice_first_bytes(const FileSlice& slice, std::uint64_t n) {
  return slice.cut(0, n);
}

IoResult<FileSlice> file_slice_last_bytes(const FileSlice& slice, std::uint64_t n) {
  // Wraps like the engine's arithmetic: asking for more than the slice holds fails the first
  // test of the cut.
  return slice.cut(file_slice_len(slice) - n, std::nullopt);
}

IoResult<std::pair<FileSlice, FileSlice>> split_file_slice(const FileSlice& slice,
                                                           std::uint64_t n) {
  // When this cut succeeds, start + n is at most the slice's end, so the tail cut at the same n
  // succeeds too. The parts meet at n with no gap or overlap.
  auto head = slice.cut(0, n);
  if (!head) return std::unexpected(std::move(head.error()));
  auto tail = slice.cut(n, std::nullopt);
  if (!tail) return std::unexpected(std::move(tail.error()));
  return std::pair<FileSlice, FileSlice>{std::move(*head), std::move(*tail)};
}

IoResult<std::pair<FileSlice, FileSlice>> split_file_slice_from_end(const FileSlice& slice,
                                                                    std::uint64_t n) {
  // An n above the length wraps: 19 bytes and n = 20 ask for a head of 2^64 - 1 bytes, which the
  // head cut refuses.
  return split_file_slice(slice, file_slice_len(slice) - n);
}

IoResult<OwnedBytes> read_file_slice_bytes(const FileSlice& slice) {
  return slice.handle()->read_bytes(slice.start(), slice.end());
}

IoResult<OwnedBytes> file_slice_read_range(const FileSlice& slice, std::uint64_t start,
                                           std::uint64_t end) {
  std::uint64_t len = file_slice_len(slice);
  if (end > len) {
    return invalid_data("end of requested range exceeds the fileslice length (" +
                        std::to_string(end) + " > " + std::to_string(len) + ")");
  }
  // Refused here rather than by the handle, so that a wrapping start can never reach bytes
  // before the slice.
  if (start > end) return invalid_data(start_after_end(start, end));
  // Both offsets are now within the slice's length, so neither sum can pass its end.
  return slice.handle()->read_bytes(slice.start() + start, slice.start() + end);
}

std::future<IoResult<OwnedBytes>> file_slice_read_range_async(const FileSlice& slice,
                                                              std::uint64_t start,
                                                              std::uint64_t end) {
  std::uint64_t abs_end = 0;
  // The end is checked as an absolute offset, again with overflow first. On 10..30, an end of 21
  // gives 31 and is refused.
  if (__builtin_add_overflow(slice.start(), end, &abs_end) || abs_end > slice.end()) {
    return ready(invalid_data("`to` exceeds the fileslice length"));
  }
  if (start > end) return ready(invalid_data(start_after_end(start, end)));
  // start is at most end, and adding end did not overflow, so this sum cannot overflow either.
  return slice.handle()->read_bytes_async(slice.start() + start, abs_end);
}

}  // namespace obrinda::common
