#include "platform/internal/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace nolvo::platform {
namespace {

// True when the folder open as `fd` is the root of a mount, or lies on another device than `dev`.
bool is_mount_root(int fd, dev_t dev, int* err) {
  struct statx stx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &stx) != 0) {
    *err = errno;
    return false;
  }
  *err = 0;
  bool root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
              (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return root || makedev(stx.stx_dev_major, stx.stx_dev_minor) != dev;
}

bool is_refusal(int err) { return err == EACCES || err == EPERM; }

// Removes `name` from the folder open as `dir_fd` after adding the owner's write bit to that
// folder, when this process's user owns it and the bit is missing; `err` (the first refusal) when
// that does not apply. A removal that fails again puts the folder's mode back.
int remove_with_owner_write(int dir_fd, const char* name, int flags, int err) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return err;
  if (st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR) != 0) return err;
  mode_t mode = st.st_mode & 07777;
  if (::fchmod(dir_fd, mode | S_IWUSR) != 0) return err;
  if (::unlinkat(dir_fd, name, flags) == 0) return 0;
  int again = errno;
  (void)::fchmod(dir_fd, mode);
  return again;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the folder open as `dir_fd` (which this call takes over), on device `dev`; `path` names
// it for errors.
SysResult<void> remove_contents(int dir_fd, dev_t dev, const std::string& path) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    int err = errno;
    ::close(dir_fd);
    return std::unexpected(from_errno(err, FsOp::kOpen, path));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
      return {};
    }
    const char* name = entry->d_name;
    if (is_dot_or_dot_dot(name)) continue;
    std::string child = path + "/" + name;
    bool maybe_dir = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
    if (maybe_dir) {
      // O_NOFOLLOW makes a link fail here (ELOOP, or ENOTDIR for a file), so it is unlinked below.
      int child_fd = ::openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd >= 0) {
        int err = 0;
        bool mounted = is_mount_root(child_fd, dev, &err);
        if (err != 0) {
          ::close(child_fd);
          return std::unexpected(from_errno(err, FsOp::kGeneric, child));
        }
        if (mounted) {
          // A file system mounted here is a mount point, which Windows keeps as a link: it is not
          // emptied, and removing it as itself fails while it is mounted.
          ::close(child_fd);
          if (int err = remove_entry_at(dirfd(dir), name, AT_REMOVEDIR); err != 0) {
            return std::unexpected(from_errno(err, FsOp::kGeneric, child));
          }
          continue;
        }
        auto emptied = remove_contents(child_fd, dev, child);
        if (!emptied) return emptied;
        if (int err = remove_entry_at(dirfd(dir), name, AT_REMOVEDIR); err != 0 && err != ENOENT) {
          return std::unexpected(from_errno(err, FsOp::kGeneric, child));
        }
        continue;
      }
      if (errno == ENOENT) continue;  // gone meanwhile
      if (errno != ELOOP && errno != ENOTDIR) return std::unexpected(from_errno(errno, FsOp::kOpen, child));
    }
    if (int err = remove_entry_at(dirfd(dir), name, 0); err != 0 && err != ENOENT) {
      return std::unexpected(from_errno(err, FsOp::kUnlink, child));
    }
  }
}

}  // namespace

SysResult<void> remove_tree_posix(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
  if (S_ISDIR(st.st_mode)) {
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      int err = 0;
      if (is_mount_root(fd, st.st_dev, &err) || err != 0) {
        ::close(fd);
        if (err != 0) return std::unexpected(from_errno(err, FsOp::kGeneric, path));
        // Removed as itself, like the children below: never emptied.
        if (int e = remove_entry(p, AT_REMOVEDIR); e != 0) return std::unexpected(from_errno(e, FsOp::kGeneric, path));
        return {};
      }
      auto emptied = remove_contents(fd, st.st_dev, p);
      if (!emptied) return emptied;
      if (int e = remove_entry(p, AT_REMOVEDIR); e != 0) return std::unexpected(from_errno(e, FsOp::kGeneric, path));
      return {};
    }
    // Replaced by a link or a file since the look: remove that as itself.
    if (errno != ELOOP && errno != ENOTDIR) return std::unexpected(from_errno(errno, FsOp::kOpen, path));
  }
  if (int e = remove_entry(p, 0); e != 0) return std::unexpected(from_errno(e, FsOp::kUnlink, path));
  return {};
}

int remove_entry_at(int dir_fd, const char* name, int flags) {
  if (::unlinkat(dir_fd, name, flags) == 0) return 0;
  int err = errno;
  return is_refusal(err) ? remove_with_owner_write(dir_fd, name, flags, err) : err;
}

int remove_entry(const std::string& path, int flags) {
  if (::unlinkat(AT_FDCWD, path.c_str(), flags) == 0) return 0;
  int err = errno;
  if (!is_refusal(err)) return err;
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const char* name = slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
  int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return err;
  int again = remove_with_owner_write(dir_fd, name, flags, err);
  ::close(dir_fd);
  return again;
}

}  // namespace nolvo::platform
