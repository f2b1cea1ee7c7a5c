#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace nolvo::platform {
namespace {

// argv for posix_spawnp: the program name, then the arguments. Refuses a NUL inside any of them.
SysResult<std::vector<char*>> make_argv(std::string& name, const std::vector<std::string>& args) {
  if (has_nul(name)) return sys_fail(win32::kInvalidName);
  for (const auto& a : args) {
    if (has_nul(a)) return sys_fail(win32::kInvalidName);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

uint32_t exit_status_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

// posix_spawn attributes and file actions, released with their owner.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

SysResult<void> spawn_detached(std::string_view program, const std::vector<std::string>& args) {
  std::string name(program);
  auto argv = make_argv(name, args);
  if (!argv) return std::unexpected(argv.error());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv->data(), environ);
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::Generic));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

SysResult<CapturedChild> CapturedChild::spawn(std::string_view program, const std::vector<std::string>& args) {
  std::string name(program);
  auto argv = make_argv(name, args);
  if (!argv) return std::unexpected(argv.error());
  int fds[2];
  // Close-on-exec, so children started by other threads meanwhile do not inherit the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(from_errno(errno, FsOp::Generic));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // Only our end is non-blocking: the child writes as to any pipe.
  int flags = ::fcntl(read_end.get(), F_GETFL);
  if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(from_errno(errno, FsOp::Generic));
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A helper starts with default signal handling and no blocked signals, whatever this process
  // ignores or blocks (an ignored SIGPIPE would otherwise be inherited through exec).
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name.c_str(), &setup.actions, &setup.attr, argv->data(), environ);
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::Generic));
  return CapturedChild(pid, read_end.release());
}

CapturedChild::CapturedChild(CapturedChild&& other) noexcept
    : pid_(other.pid_),
      output_(other.output_.release()),
      output_ended_(other.output_ended_),
      exit_status_(other.exit_status_) {
  other.pid_ = -1;
}

CapturedChild::~CapturedChild() {
  if (pid_ > 0) kill_and_reap();
}

SysResult<bool> CapturedChild::try_wait() {
  if (pid_ <= 0) return sys_fail(win32::kInvalidParameter);
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got < 0) return std::unexpected(from_errno(errno, FsOp::Generic));
  if (got == 0) return false;
  pid_ = -1;
  exit_status_ = exit_status_of(status);
  return true;
}

SysResult<bool> CapturedChild::read_output(std::string& out, Clock::time_point until, bool stop_when_idle) {
  if (output_ended_) return true;
  char buffer[64 * 1024];
  for (;;) {
    auto now = Clock::now();
    auto left = until > now && !stop_when_idle ? until - now : Clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{output_.get(), POLLIN, 0};
    int ready = ::ppoll(&p, 1, &wait, nullptr);
    if (ready < 0 && errno != EINTR) return std::unexpected(from_errno(errno, FsOp::Generic));
    if (ready > 0) {
      ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
      if (n == 0) {
        output_ended_ = true;
        ::close(output_.release());
        return true;
      }
      if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
      } else if (errno != EAGAIN && errno != EINTR) {
        return std::unexpected(from_errno(errno, FsOp::Generic));
      }
    } else if (ready == 0 && stop_when_idle) {
      return false;
    }
    if (Clock::now() >= until) return false;
  }
}

void CapturedChild::kill_and_reap() {
  if (pid_ <= 0) return;
  (void)::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace nolvo::platform
