/*
 * Prepares file trees and runs code as a user bound by mode bits, even when the tests run as root.
 * run_unprivileged forks, and under root the child switches to 65534 before calling the body; the
 * parent gets back just an exit code, not the body's changes to memory.
 */
#include "testing/unprivileged.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.hpp"

namespace nolvo::testing {

namespace {
constexpr uid_t kNobody = 65534;
}

bool running_as_root() { return ::geteuid() == 0; }

uid_t unprivileged_uid() { return running_as_root() ? kNobody : ::geteuid(); }

gid_t unprivileged_gid() { return running_as_root() ? kNobody : ::getegid(); }

void chown_tree(const std::string& path, uid_t uid, gid_t gid) {
  (void)::lchown(path.c_str(), uid, gid);
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder stops here and its target keeps
  // its owner.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
    (void)::lchown(entry.path().c_str(), uid, gid);
  }
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void make_read_only_tree(const std::string& root, uid_t uid, gid_t gid) {
  write_file(root + "/a.txt", "a");
  write_file(root + "/ro/f.txt", "f");
  write_file(root + "/ro/sub/g.txt", "g");
  // Ownership and modes change after the writes, since a non-root user cannot create entries in a
  // 0555 folder.
  if (running_as_root()) chown_tree(root, uid, gid);
  ::chmod((root + "/ro/sub").c_str(), 0555);
  ::chmod((root + "/ro").c_str(), 0555);
}

int run_unprivileged(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (running_as_root()) {
      // The user goes last: after setuid the child may no longer change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (!WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  // The child exits with 255 when dropping root fails, so a body returning 255 also reads as -1.
  return code == 255 ? -1 : code;
}

}  // namespace nolvo::testing
