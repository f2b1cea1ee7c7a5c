#include "obrinda/directory/internal/pread_file_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "obrinda/core/damage_note.hpp"

namespace obrinda::directory {
namespace {

// Freed read buffers kept for the thread's next reads: a query reads a few posting lists per
// segment, of much the same sizes query after query, and large blocks from the allocator cost
// more than the reads. Small, so that what is kept stays well below what the reads hold.
constexpr std::size_t kKeptReadBuffers = 8;
constexpr std::size_t kLargestKeptReadBuffer = 128 * 1024;
constexpr std::size_t kSmallestReadBuffer = 4 * 1024;

struct ReadBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};

thread_local bool t_read_buffers_gone = false;
struct KeptReadBuffers {
  std::vector<ReadBuffer> free;
  ~KeptReadBuffers() { t_read_buffers_gone = true; }
};
thread_local KeptReadBuffers t_kept_read_buffers;

// The smallest kept buffer that holds `len` bytes, or a new one; its contents are unspecified.
ReadBuffer acquire_read_buffer(std::size_t len) {
  if (!t_read_buffers_gone && len <= kLargestKeptReadBuffer) {
    auto& free = t_kept_read_buffers.free;
    std::size_t best = free.size();
    for (std::size_t i = 0; i < free.size(); ++i) {
      if (free[i].capacity >= len && (best == free.size() || free[i].capacity < free[best].capacity)) best = i;
    }
    if (best != free.size()) {
      ReadBuffer buffer = std::move(free[best]);
      free[best] = std::move(free.back());
      free.pop_back();
      return buffer;
    }
  }
  const std::size_t capacity = std::max(len, kSmallestReadBuffer);
  return ReadBuffer{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity};
}

// Gives the buffer to the kept ones of the thread that lets go of it, or frees it.
struct RecycleReadBuffer {
  std::size_t capacity;
  void operator()(std::uint8_t* bytes) const {
    ReadBuffer buffer{std::unique_ptr<std::uint8_t[]>(bytes), capacity};
    if (t_read_buffers_gone || capacity > kLargestKeptReadBuffer) return;
    auto& free = t_kept_read_buffers.free;
    if (free.size() < kKeptReadBuffers) free.push_back(std::move(buffer));
  }
};

}  // namespace

PreadFileSource::PreadFileSource(int fd, std::uint64_t length, std::string name,
                                 std::shared_ptr<std::atomic<std::uint64_t>> faults)
    : fd_(fd), length_(length), name_(std::move(name)), faults_(std::move(faults)) {}

PreadFileSource::~PreadFileSource() { ::close(fd_); }

std::string PreadFileSource::describe() const {
  return "PreadFile(" + name_ + ", len=" + std::to_string(length_) + ")";
}

common::IoResult<common::OwnedBytes> PreadFileSource::read_bytes(std::uint64_t start, std::uint64_t end) const {
  if (start > end || end > length_) {
    return common::invalid_data("range " + std::to_string(start) + ".." + std::to_string(end) +
                                " out of range for a file of length " + std::to_string(length_));
  }
  const auto len = static_cast<std::size_t>(end - start);
  if (len == 0) return common::OwnedBytes();
  ReadBuffer buffer = acquire_read_buffer(len);
  const std::size_t capacity = buffer.capacity;
  std::shared_ptr<std::uint8_t> storage(buffer.bytes.release(), RecycleReadBuffer{capacity});
  std::uint8_t* const bytes = storage.get();
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd_, bytes + done, len - done, static_cast<off_t>(start + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      char buf[256];
      const char* text = strerror_r(err, buf, sizeof buf);  // the GNU form: may return a static text
      return common::io_fail(common::IoErrorKind::kOther,
                             std::string(text) + " (os error " + std::to_string(err) + ")");
    }
    if (n == 0) {  // cut since it was opened
      count_cut();
      core::note_data_damage("an index file shrank while it was read");
      return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
    }
    done += static_cast<std::size_t>(n);
  }
  return common::OwnedBytes(std::shared_ptr<const void>(std::move(storage)), std::span<const std::uint8_t>(bytes, len));
}

void PreadFileSource::check_length() const {
  struct stat st;
  if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < length_) count_cut();
}

void PreadFileSource::count_cut() const {
  if (!cut_counted_.exchange(true)) faults_->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace obrinda::directory
