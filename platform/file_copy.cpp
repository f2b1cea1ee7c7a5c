#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

std::unexpected<SysError> fail_at(std::string_view path) {
  return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
}

// One thread's part of a copy: spans of `in` to the same places in `out`. It stops with 1235 when
// `cancelled` answers true or `stop` is set (each optional).
class SpanCopier {
 public:
  SpanCopier(const CopyEnds& ends, const CopyCalls& calls, const CopyCancelled* cancelled,
             const std::atomic<bool>* stop)
      : ends_(ends), calls_(calls), cancelled_(cancelled), stop_(stop), use_range_(ends.size > 0) {}

  // Copies bytes `start` to `end` of `in` to the same place in `out`, or up to the end of `in`
  // when that comes first. Answers where it stopped.
  SysResult<int64_t> copy(int64_t start, int64_t end) {
    int64_t in_at = start, out_at = start;
    while (in_at < end) {
      if (asked_to_stop()) return sys_fail(win32::kRequestAborted);
      size_t length = static_cast<size_t>(std::min<int64_t>(end - in_at, static_cast<int64_t>(kCopyChunk)));
      if (use_range_) {
        int64_t n = calls_.copy_range(ends_.in, &in_at, ends_.out, &out_at, length);
        if (n > 0) continue;
        if (n == 0) return in_at;
        if (errno == EINTR) continue;
        if (!range_copy_refused(errno)) return fail_at(ends_.to);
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
        return fail_at(ends_.from);
      }
      if (n == 0) return in_at;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::pwrite(ends_.out, buffer_.get() + done, static_cast<size_t>(n - done), out_at);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail_at(ends_.to);
        }
        done += w;
        out_at += w;
      }
      in_at += n;
    }
    return in_at;
  }

  bool asked_to_stop() const {
    if (stop_ && stop_->load(std::memory_order_relaxed)) return true;
    return cancelled_ && *cancelled_ && (*cancelled_)();
  }

 private:
  const CopyEnds& ends_;
  const CopyCalls& calls_;
  const CopyCancelled* cancelled_;
  const std::atomic<bool>* stop_;
  // Files that say they are empty are read: some (as in /proc) have content all the same, and
  // copy_file_range would answer that they end at once.
  bool use_range_;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_ = 0;
};

class ContentCopy {
 public:
  ContentCopy(const CopyEnds& ends, const CopyCancelled& cancelled, const CopyCalls& calls)
      : ends_(ends), cancelled_(cancelled), calls_(calls), copier_(ends, calls, &cancelled, nullptr) {}

  SysResult<uint64_t> run() {
    // A clone cannot be stopped once begun: a cancel that came while the files were opened
    // stops the copy here.
    if (copier_.asked_to_stop()) return sys_fail(win32::kRequestAborted);
    bool large = ends_.size >= kLargeCopy;
    if (large && calls_.clone(ends_.in, ends_.out) == 0) return size_of(ends_.out, ends_.to);
    if (large) (void)::posix_fadvise(ends_.in, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (ends_.size > 0 && ends_.allocated < ends_.size) return copy_holey();
    int64_t size = static_cast<int64_t>(ends_.size);
    int64_t reserved = 0;
    if (large) {
      // Blocks taken in one go cost the file system less than taking them page by page.
      if (calls_.reserve(ends_.out, size) == 0) {
        reserved = size;
      } else if (errno == ENOSPC || errno == EDQUOT) {
        return fail_at(ends_.to);
      }
    }
    int64_t from = 0;
    if (ends_.size >= kParallelCopy) {
      auto ended = copy_in_parallel(size);
      if (!ended) return forward_error(ended);
      if (*ended < size) return cut_at(*ended);  // it shrank meanwhile
      from = size;
    }
    // The rest: all of a smaller file, what a larger one grew by meanwhile.
    auto end = copier_.copy(from, kToEnd);
    if (!end) return forward_error(end);
    if (*end < reserved) return cut_at(*end);
    return static_cast<uint64_t>(*end);
  }

 private:
  // Copies bytes 0 to `size` on this thread and a helper, which take blocks of kCopyChunk in turn
  // (a helper that gets no processor time takes fewer). Answers where the source ended: `size`,
  // or less when it shrank meanwhile.
  SysResult<int64_t> copy_in_parallel(int64_t size) {
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> ended{size};  // the least end of the source seen
    std::atomic<bool> stop{false};     // a failure or a cancel: both threads stop
    std::mutex mutex;
    std::optional<SysError> error;  // the first failure; guarded by `mutex`
    auto work = [&](SpanCopier& copier) {
      for (;;) {
        int64_t start = next.fetch_add(static_cast<int64_t>(kCopyChunk), std::memory_order_relaxed);
        if (start >= ended.load()) return;
        int64_t end = std::min(start + static_cast<int64_t>(kCopyChunk), size);
        auto reached = copier.copy(start, end);
        if (!reached) {
          std::lock_guard lock(mutex);
          bool first = !stop.exchange(true);
          // A stop caused by the other thread is no failure of its own.
          if (!error && (first || reached.error().code != win32::kRequestAborted)) error = reached.error();
          return;
        }
        // Blocks before an end seen are still copied: the least end found is the source's.
        for (int64_t seen = ended.load(); *reached < end && *reached < seen;) {
          if (ended.compare_exchange_weak(seen, *reached)) break;
        }
      }
    };
    SpanCopier mine(ends_, calls_, &cancelled_, &stop);
    SpanCopier theirs(ends_, calls_, nullptr, &stop);
    std::thread helper;
    try {
      helper = std::thread([&] { work(theirs); });
    } catch (const std::system_error&) {
      // No thread to be had: this one copies alone.
    }
    work(mine);
    if (helper.joinable()) helper.join();
    if (error) return std::unexpected(*error);
    return ended.load();
  }

  // Copies only the data of a source with holes, then sets the size (a trailing hole).
  SysResult<uint64_t> copy_holey() {
    int64_t at = 0;
    for (;;) {
      if (copier_.asked_to_stop()) return sys_fail(win32::kRequestAborted);
      off_t data = ::lseek(ends_.in, at, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // no data from `at` on
        if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) return copy_whole();  // holes not told
        return fail_at(ends_.from);
      }
      off_t hole = ::lseek(ends_.in, data, SEEK_HOLE);
      if (hole < 0) return fail_at(ends_.from);
      auto end = copier_.copy(data, hole);
      if (!end) return forward_error(end);
      at = *end;
      if (*end < hole) break;  // the source ended early
    }
    struct stat st;
    if (::fstat(ends_.in, &st) != 0) return fail_at(ends_.from);
    int64_t size = std::max<int64_t>(at, st.st_size);
    if (::ftruncate(ends_.out, size) != 0) return fail_at(ends_.to);
    return static_cast<uint64_t>(size);
  }

  // Ends the copy at `end` of a source that shrank meanwhile: what was copied or reserved past it goes.
  SysResult<uint64_t> cut_at(int64_t end) {
    if (::ftruncate(ends_.out, end) != 0) return fail_at(ends_.to);
    return static_cast<uint64_t>(end);
  }

  SysResult<uint64_t> copy_whole() {
    auto end = copier_.copy(0, kToEnd);
    if (!end) return forward_error(end);
    return static_cast<uint64_t>(*end);
  }

  static SysResult<uint64_t> size_of(int fd, std::string_view path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail_at(path);
    return static_cast<uint64_t>(st.st_size);
  }

  const CopyEnds& ends_;
  const CopyCancelled& cancelled_;
  const CopyCalls& calls_;
  SpanCopier copier_;  // this thread's
};

// Whether /proc/self/fd names this process's descriptors, for linkat(2) of an unnamed file.
bool proc_fds_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

SysResult<int> create_unnamed_file_in(std::string_view dir, uint32_t mode) {
  if (dir.find('\0') != std::string_view::npos) return sys_fail(win32::kInvalidName);
  if (!proc_fds_available()) return sys_fail(win32::kNotSupported);
  std::string d(dir.empty() ? "." : dir);
  for (;;) {
    int fd = ::open(d.c_str(), O_WRONLY | O_TMPFILE | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    // EISDIR: a kernel older than O_TMPFILE, which reads it as O_DIRECTORY.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return sys_fail(win32::kNotSupported);
    // No such folder: as for a file created in it.
    if (errno == ENOENT || errno == ENOTDIR) return sys_fail(win32::kPathNotFound);
    return std::unexpected(from_errno(errno, FsOp::kOpen, dir));
  }
}

SysResult<void> link_unnamed_file(int fd, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return sys_fail(win32::kInvalidName);
  char from[32];
  std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
  std::string to(path);
  if (::linkat(AT_FDCWD, from, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return std::unexpected(from_errno(errno, FsOp::kLink, path));
  }
  return {};
}

const CopyCalls& system_copy_calls() { return kSystemCalls; }

SysResult<uint64_t> copy_file_contents(const CopyEnds& ends, const CopyCancelled& cancelled,
                                       const CopyCalls& calls) {
  return ContentCopy(ends, cancelled, calls).run();
}

}  // namespace nolvo::platform
