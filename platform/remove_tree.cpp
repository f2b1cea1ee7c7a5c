#include "platform/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace nolvo::platform {
namespace {

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the folder open as `dir_fd` (which this call takes over); `path` names it for errors.
SysResult<void> remove_contents(int dir_fd, const std::string& path) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    int err = errno;
    ::close(dir_fd);
    return std::unexpected(from_errno(err, FsOp::Open, path));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(from_errno(errno, FsOp::Generic, path));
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
        auto emptied = remove_contents(child_fd, child);
        if (!emptied) return emptied;
        if (::unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
          return std::unexpected(from_errno(errno, FsOp::Generic, child));
        }
        continue;
      }
      if (errno == ENOENT) continue;  // gone meanwhile
      if (errno != ELOOP && errno != ENOTDIR) return std::unexpected(from_errno(errno, FsOp::Open, child));
    }
    if (::unlinkat(dirfd(dir), name, 0) != 0 && errno != ENOENT) {
      return std::unexpected(from_errno(errno, FsOp::Unlink, child));
    }
  }
}

}  // namespace

SysResult<void> remove_tree_posix(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(from_errno(errno, FsOp::Generic, path));
  if (S_ISDIR(st.st_mode)) {
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      auto emptied = remove_contents(fd, p);
      if (!emptied) return emptied;
      if (::rmdir(p.c_str()) != 0) return std::unexpected(from_errno(errno, FsOp::Generic, path));
      return {};
    }
    // Replaced by a link or a file since the look: remove that as itself.
    if (errno != ELOOP && errno != ENOTDIR) return std::unexpected(from_errno(errno, FsOp::Open, path));
  }
  if (::unlink(p.c_str()) != 0) return std::unexpected(from_errno(errno, FsOp::Unlink, path));
  return {};
}

}  // namespace nolvo::platform
