#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

namespace nolvo::platform {
namespace {

static_assert(std::is_same_v<off64_t, int64_t>);

int system_clone(int in, int out) { return ::ioctl(out, FICLONE, in); }

int64_t system_copy_range(int in, int64_t* in_offset, int out, int64_t* out_offset, size_t length) {
  return ::copy_file_range(in, in_offset, out, out_offset, length, 0);
}

int system_reserve(int out, int64_t length) { return ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, length); }

constexpr CopyCalls kSystemCalls{system_clone, system_copy_range, system_reserve};

// Bytes per read in the fallback: at most this, and no more than a small file needs.
constexpr size_t kReadBuffer = size_t{1} << 20;
constexpr size_t kSmallReadBuffer = size_t{64} << 10;

// Far enough to mean "to the end of the file".
constexpr int64_t kToEnd = INT64_MAX;

// errno values with which copy_file_range says it does not serve these two files.
bool range_copy_refused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

class ContentCopy {
 public:
  ContentCopy(const CopyEnds& ends, const CopyCancelled& cancelled, const CopyCalls& calls)
      : ends_(ends), cancelled_(cancelled), calls_(calls), use_range_(ends.size > 0) {}

  SysResult<uint64_t> run() {
    bool large = ends_.size >= kLargeCopy;
    if (large && calls_.clone(ends_.in, ends_.out) == 0) return size_of(ends_.out, ends_.to);
    if (large) (void)::posix_fadvise(ends_.in, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (ends_.size > 0 && ends_.allocated < ends_.size) return copy_holey();
    int64_t reserved = 0;
    if (large) {
      // Blocks taken in one go cost the file system less than taking them page by page.
      if (calls_.reserve(ends_.out, static_cast<int64_t>(ends_.size)) == 0) {
        reserved = static_cast<int64_t>(ends_.size);
      } else if (errno == ENOSPC || errno == EDQUOT) {
        return fail_to();
      }
    }
    auto copied = copy_whole();
    // A source that shrank meanwhile: give back the blocks reserved past the end.
    if (copied && static_cast<int64_t>(*copied) < reserved) {
      if (::ftruncate(ends_.out, static_cast<off_t>(*copied)) != 0) return fail_to();
    }
    return copied;
  }

 private:
  SysResult<uint64_t> copy_whole() {
    auto end = copy_span(0, kToEnd);
    if (!end) return forward_error(end);
    return static_cast<uint64_t>(*end);
  }

  // Copies only the data of a source with holes, then sets the size (a trailing hole).
  SysResult<uint64_t> copy_holey() {
    int64_t at = 0;
    for (;;) {
      if (asked_to_stop()) return sys_fail(win32::kRequestAborted);
      off_t data = ::lseek(ends_.in, at, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // no data from `at` on
        if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) return copy_whole();  // holes not told
        return fail_from();
      }
      off_t hole = ::lseek(ends_.in, data, SEEK_HOLE);
      if (hole < 0) return fail_from();
      auto end = copy_span(data, hole);
      if (!end) return forward_error(end);
      at = *end;
      if (*end < hole) break;  // the source ended early
    }
    struct stat st;
    if (::fstat(ends_.in, &st) != 0) return fail_from();
    int64_t size = std::max<int64_t>(at, st.st_size);
    if (::ftruncate(ends_.out, size) != 0) return fail_to();
    return static_cast<uint64_t>(size);
  }

  // Copies bytes `start` to `end` of `in` to the same place in `out`, or up to the end of `in`
  // when that comes first. Answers where it stopped.
  SysResult<int64_t> copy_span(int64_t start, int64_t end) {
    int64_t in_at = start, out_at = start;
    while (in_at < end) {
      if (asked_to_stop()) return sys_fail(win32::kRequestAborted);
      size_t length = static_cast<size_t>(std::min<int64_t>(end - in_at, static_cast<int64_t>(kCopyChunk)));
      if (use_range_) {
        int64_t n = calls_.copy_range(ends_.in, &in_at, ends_.out, &out_at, length);
        if (n > 0) continue;
        if (n == 0) return in_at;
        if (errno == EINTR) continue;
        if (!range_copy_refused(errno)) return fail_to();
        use_range_ = false;  // not offered between these two files: plain reads and writes
        continue;
      }
      if (!buffer_) {
        buffer_size_ = static_cast<size_t>(std::clamp<uint64_t>(ends_.size, kSmallReadBuffer, kReadBuffer));
        buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
      }
      ssize_t n = ::pread(ends_.in, buffer_.get(), std::min(length, buffer_size_), in_at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_from();
      }
      if (n == 0) return in_at;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::pwrite(ends_.out, buffer_.get() + done, static_cast<size_t>(n - done), out_at);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail_to();
        }
        done += w;
        out_at += w;
      }
      in_at += n;
    }
    return in_at;
  }

  bool asked_to_stop() const { return cancelled_ && cancelled_(); }

  static SysResult<uint64_t> size_of(int fd, std::string_view path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(from_errno(errno, FsOp::Generic, path));
    return static_cast<uint64_t>(st.st_size);
  }

  std::unexpected<SysError> fail_from() const { return std::unexpected(from_errno(errno, FsOp::Generic, ends_.from)); }
  std::unexpected<SysError> fail_to() const { return std::unexpected(from_errno(errno, FsOp::Generic, ends_.to)); }

  const CopyEnds& ends_;
  const CopyCancelled& cancelled_;
  const CopyCalls& calls_;
  // Files that say they are empty are read: some (as in /proc) have content all the same, and
  // copy_file_range would answer that they end at once.
  bool use_range_;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_ = 0;
};

}  // namespace

const CopyCalls& system_copy_calls() { return kSystemCalls; }

SysResult<uint64_t> copy_file_contents(const CopyEnds& ends, const CopyCancelled& cancelled,
                                       const CopyCalls& calls) {
  return ContentCopy(ends, cancelled, calls).run();
}

}  // namespace nolvo::platform
