#include "platform/process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace nolvo::platform {

SysResult<void> spawn_detached(std::string_view program, const std::vector<std::string>& args) {
  std::string name(program);
  if (has_nul(name)) return sys_fail(win32::kInvalidName);
  for (const auto& a : args) {
    if (has_nul(a)) return sys_fail(win32::kInvalidName);
  }
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::Generic));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace nolvo::platform
