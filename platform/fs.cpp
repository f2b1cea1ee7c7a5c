#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace nolvo::platform {
namespace {

FileTime to_file_time(const struct statx_timestamp& t) {
  return FileTime{static_cast<int64_t>(t.tv_sec), t.tv_nsec};
}

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

SysResult<struct statx> do_statx(const std::string& path, Follow follow, unsigned mask) {
  struct statx stx;
  int flags = follow == Follow::No ? AT_SYMLINK_NOFOLLOW : 0;
  if (::statx(AT_FDCWD, path.c_str(), flags, mask, &stx) != 0) {
    return std::unexpected(from_errno(errno, FsOp::Generic, path));
  }
  return stx;
}

class PosixFileSystem final : public FileSystem {
 public:
  SysResult<FileMetadata> metadata(std::string_view path, Follow follow) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    auto stx = do_statx(std::string(path), follow, STATX_BASIC_STATS | STATX_BTIME);
    if (!stx) return std::unexpected(stx.error());
    FileMetadata m;
    uint16_t kind = stx->stx_mode & S_IFMT;
    if (kind == S_IFDIR) {
      m.attributes = file_attr::kDirectory;
    } else if (kind == S_IFLNK) {
      m.attributes = file_attr::kReparsePoint;
      m.reparse_tag = reparse_tag::kSymlink;
    } else {
      m.attributes = file_attr::kArchive;
    }
    m.size = stx->stx_size;
    m.modified = to_file_time(stx->stx_mtime);
    m.accessed = to_file_time(stx->stx_atime);
    if (stx->stx_mask & STATX_BTIME) {
      m.created = to_file_time(stx->stx_btime);
      m.has_created = true;
    }
    m.hard_links = stx->stx_nlink;
    return m;
  }

  SysResult<uint32_t> read_reparse_tag(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    auto stx = do_statx(std::string(path), Follow::No, STATX_TYPE);
    if (!stx) return std::unexpected(stx.error());
    return (stx->stx_mode & S_IFMT) == S_IFLNK ? reparse_tag::kSymlink : 0;
  }

  SysResult<std::string> read_link(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    std::string target(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
      if (n < 0) return std::unexpected(from_errno(errno, FsOp::Generic, path));
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        return target;
      }
      target.resize(target.size() * 2);
    }
  }

  SysResult<void> list_dir(std::string_view path,
                           const std::function<void(std::string_view name)>& on_item) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    // O_DIRECTORY refuses anything that is not a folder before it is opened (FIFOs, devices).
    Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(from_errno(errno, FsOp::Open, path));
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return std::unexpected(from_errno(errno, FsOp::Open, path));
    fd.release();
    // A read error in the middle ends the enumeration, like an item reported as failed.
    while (const dirent* d = ::readdir(dir)) {
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      on_item(std::string_view(name));
    }
    ::closedir(dir);
    return {};
  }

  SysResult<std::string> read_file_prefix(std::string_view path, size_t max_bytes) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    auto stx = do_statx(p, Follow::Yes, STATX_TYPE);
    if (!stx) return std::unexpected(stx.error());
    if ((stx->stx_mode & S_IFMT) != S_IFREG) return sys_fail(win32::kAccessDenied);
    // O_NONBLOCK guards against a FIFO swapped in after the check above.
    Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(from_errno(errno, FsOp::Open, path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(from_errno(errno, FsOp::Generic, path));
    if (!S_ISREG(st.st_mode)) return sys_fail(win32::kAccessDenied);
    std::string data;
    data.resize(std::min<uint64_t>(max_bytes, static_cast<uint64_t>(st.st_size)));
    size_t filled = 0;
    while (filled < data.size()) {
      ssize_t n = ::read(fd.get(), data.data() + filled, data.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(from_errno(errno, FsOp::Generic, path));
      }
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    data.resize(filled);
    return data;
  }

  SysResult<void> remove_file(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    if (::unlink(p.c_str()) != 0) return std::unexpected(from_errno(errno, FsOp::Unlink, path));
    return {};
  }
};

std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

FileSystem& real_fs() {
  static PosixFileSystem instance;
  return instance;
}

FileSystem& fs() {
  FileSystem* current = g_current.load(std::memory_order_acquire);
  return current ? *current : real_fs();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(g_current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { g_current.store(previous_, std::memory_order_release); }

}  // namespace nolvo::platform
