/*
 * Lists one folder through a readdir stream and classifies its entries without following links,
 * finds the file-system type of a path from the mount table, and lowers a thread's priority. A
 * listing takes its folder's device number at open and compares subfolders with it, so mount
 * points come out as links. A read error ends the listing for good, while an entry that cannot be
 * examined is reported as unreadable and the listing goes on.
 */
#include "platform/dir_walk.hpp"

#include "platform/mountinfo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace nolvo::platform {
namespace {

DIR* as_dir(void* p) { return static_cast<DIR*>(p); }

bool mount_holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(mount_point)) return false;
  // The prefix must end at a slash or at the end of the path: /mnt/a holds /mnt/a/x but not
  // /mnt/ab.
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

SysResult<SizeListing> SizeListing::open(const std::string& path, Follow follow) {
  // c_str() would end the path at an embedded NUL and so open a different one.
  if (has_nul(path)) return sys_fail(win32::kInvalidName);
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::kNo ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    return std::unexpected(from_errno(err, FsOp::kOpen, path));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, as close may overwrite errno.
    int err = errno;
    ::close(fd);
    return std::unexpected(from_errno(err, FsOp::kOpen, path));
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(from_errno(err, FsOp::kOpen, path));
  }
  // The stream has taken over the descriptor, so closedir releases both.
  return SizeListing(dir, static_cast<uint64_t>(st.st_dev));
}

SizeListing::SizeListing(SizeListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), device_(other.device_), failed_(other.failed_) {}

SizeListing& SizeListing::operator=(SizeListing&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(as_dir(dir_));
    dir_ = std::exchange(other.dir_, nullptr);
    device_ = other.device_;
    failed_ = other.failed_;
  }
  return *this;
}

SizeListing::~SizeListing() {
  if (dir_ != nullptr) ::closedir(as_dir(dir_));
}

bool SizeListing::next(WalkEntry& entry) {
  if (dir_ == nullptr || failed_) return false;
  DIR* dir = as_dir(dir_);
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno == 0) return false;
      failed_ = true;
      entry = WalkEntry{};
      return true;
    }
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    // Starts as unreadable, so that a failing fstatat below can return the entry as it stands.
    entry = WalkEntry{name, WalkEntryKind::kUnreadable, 0};
    if (d->d_type == DT_LNK) {
      entry.kind = WalkEntryKind::kLink;
      return true;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    // Some file systems answer DT_UNKNOWN in d_type, so links are looked for in the mode as well.
    if (S_ISLNK(st.st_mode)) {
      entry.kind = WalkEntryKind::kLink;
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = static_cast<uint64_t>(st.st_dev) == device_ ? WalkEntryKind::kDirectory : WalkEntryKind::kLink;
    } else {
      entry.kind = WalkEntryKind::kFile;
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    return true;
  }
}

std::optional<std::string> mount_fs_type(std::string_view path) {
  if (has_nul(path)) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  std::string target(real.get());
  std::optional<std::string> best_type;
  size_t best_length = 0;
  // For /mnt/data/x both / and /mnt/data hold the path; the longer mount point wins.
  for (MountInfo& mount : read_mountinfo()) {
    // Later lines mount over earlier ones at the same point, so ties go to the later line.
    if (mount_holds(mount.mount_point, target) && mount.mount_point.size() >= best_length) {
      best_length = mount.mount_point.size();
      best_type = std::move(mount.fs_type);
    }
  }
  return best_type;
}

void lower_current_thread_priority() {
  auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // -1 is also a valid nice value, so errno must be cleared to tell it from a failure.
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(current + 5, 19));
}

}  // namespace nolvo::platform
