/*
 * Creates a folder for this user alone, or accepts an existing one after checking it.
 */
#include "platform/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nolvo::platform {

SysResult<void> ensure_private_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(from_errno(errno, FsOp::kMkdir, dir));
  struct stat st {};
  // EEXIST also ends up here. lstat does not follow a final link, so a link to a folder fails
  // S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, dir));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return sys_fail(win32::kAccessDenied);
  }
  return {};
}

uint32_t current_user_id() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace nolvo::platform
