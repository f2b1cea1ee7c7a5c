#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

#include "platform/command_line.hpp"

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

  // A helper starts with default signal handling and no blocked signals, whatever this process
  // ignores or blocks (an ignored SIGPIPE would otherwise be inherited through exec).
  void default_signals() {
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
};

// Starts `name` (searched on PATH when `search_path`) and leaves it to a background thread that
// reaps it when it ends.
SysResult<void> spawn_and_reap(const std::string& name, std::vector<char*>& argv, SpawnSetup* setup,
                               bool search_path = true) {
  pid_t pid = 0;
  auto* spawn = search_path ? &posix_spawnp : &posix_spawn;
  int rc = spawn(&pid, name.c_str(), setup ? &setup->actions : nullptr, setup ? &setup->attr : nullptr,
                 argv.data(), environ);
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::kGeneric));
  // Detached: the reaper lives as long as the program it started, which may outlive this one's
  // interest in it (a file opened in another program).
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

SysResult<void> spawn_detached(std::string_view program, const std::vector<std::string>& args) {
  std::string name(program);
  auto argv = make_argv(name, args);
  if (!argv) return std::unexpected(argv.error());
  return spawn_and_reap(name, *argv, nullptr);
}

SysResult<void> spawn_unwaited(std::string_view program, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  std::string name(program);
  auto argv = make_argv(name, args);
  if (!argv) return std::unexpected(argv.error());
  std::vector<std::string> added;
  for (const auto& [key, value] : env) {
    if (key.empty() || key.find('=') != std::string::npos || has_nul(key) || has_nul(value)) {
      return sys_fail(win32::kInvalidParameter);
    }
    added.push_back(key + "=" + value);
  }
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [key, value] : env) {
      replaced = replaced || (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=');
    }
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& entry : added) envp.push_back(entry.data());
  envp.push_back(nullptr);
  SpawnSetup setup;
  setup.default_signals();
  short flags = 0;
  posix_spawnattr_getflags(&setup.attr, &flags);
  posix_spawnattr_setflags(&setup.attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name.c_str(), &setup.actions, &setup.attr, argv->data(), envp.data());
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::kGeneric));
  return {};
}

SysResult<void> spawn_command_line(std::string_view file, std::string_view params, std::string_view cwd) {
  std::string name(file);
  // A relative path names a file in this process's folder, as the program check saw it, not in `cwd`.
  if (!cwd.empty() && name.find('/') != std::string::npos && name.front() != '/') {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) return std::unexpected(from_errno(errno, FsOp::kGeneric));
    name = std::string(here) + "/" + name;
  }
  std::vector<std::string> args = split_command_line(params);
  auto argv = make_argv(name, args);
  if (!argv) return std::unexpected(argv.error());
  std::string dir(cwd);
  if (has_nul(dir)) return sys_fail(win32::kInvalidName);
  SpawnSetup setup;
  // Standard input and output of a host may be its IPC stream: the program gets neither.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());
  setup.default_signals();
  return spawn_and_reap(name, *argv, &setup);
}

SysResult<void> spawn_program_detached(std::string_view path, const std::vector<std::string>& args,
                                       const std::optional<std::string>& working_dir) {
  std::string name(path);
  auto argv = make_argv(name, args);
  if (!argv) return std::unexpected(argv.error());
  if (working_dir && has_nul(*working_dir)) return sys_fail(win32::kInvalidName);
  SpawnSetup setup;
  setup.default_signals();
  short flags = 0;
  posix_spawnattr_getflags(&setup.attr, &flags);
  posix_spawnattr_setflags(&setup.attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
  // Standard input and output of a host may be its IPC stream: the program gets neither.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir->c_str());
  return spawn_and_reap(name, *argv, &setup, /*search_path=*/false);
}

SysResult<CapturedChild> CapturedChild::spawn(std::string_view program, const std::vector<std::string>& args) {
  std::string name(program);
  auto argv = make_argv(name, args);
  if (!argv) return forward_error(argv);
  int fds[2];
  // Close-on-exec, so children started by other threads meanwhile do not inherit the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // Only our end is non-blocking: the child writes as to any pipe.
  int flags = ::fcntl(read_end.get(), F_GETFL);
  if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(from_errno(errno, FsOp::kGeneric));
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  setup.default_signals();

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name.c_str(), &setup.actions, &setup.attr, argv->data(), environ);
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::kGeneric));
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
  if (got < 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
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
    if (ready < 0 && errno != EINTR) return std::unexpected(from_errno(errno, FsOp::kGeneric));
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
        return std::unexpected(from_errno(errno, FsOp::kGeneric));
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

namespace {

// The two ends of a close-on-exec pipe, closed with their owner.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  SysError error{};  // code 0 when the pipe was made

  Pipe() : Pipe(make()) {}

 private:
  struct Fds {
    int fds[2] = {-1, -1};
    SysError error{};
  };
  explicit Pipe(Fds made) : read(made.fds[0]), write(made.fds[1]), error(made.error) {}
  static Fds make() {
    Fds made;
    if (::pipe2(made.fds, O_CLOEXEC) != 0) made.error = from_errno(errno, FsOp::kGeneric);
    return made;
  }
};

SysResult<void> set_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(from_errno(errno, FsOp::kGeneric));
  }
  return {};
}

// Blocks SIGPIPE on this thread while it writes to a child that may have closed its input, and
// swallows a SIGPIPE raised meanwhile, so the write fails with EPIPE instead of ending the process.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// Writes `input` to `in_write` (closed once written; -1 for none), reads `out_read` and
// `err_read` to their end into `out` and `err`, then reaps `pid`: its raw wait status. On a pipe
// failure the child is killed and reaped.
SysResult<int> exchange_and_reap(pid_t pid, UniqueFd& in_write, UniqueFd& out_read, UniqueFd& err_read,
                                 std::string_view input, std::string& out, std::string& err) {
  auto reap = [pid]() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  };
  SysError failure{};
  bool failed = false;
  {
    SigpipeGuard guard;
    for (int fd : {in_write.get(), out_read.get(), err_read.get()}) {
      if (fd < 0) continue;
      if (auto made = set_non_blocking(fd); !made) {
        failure = made.error();
        failed = true;
      }
    }
    if (input.empty() && in_write.get() >= 0) ::close(in_write.release());
    // Writing and both reads interleave, so a child that fills one output pipe before it reads
    // its input or writes the other never waits on us.
    char buffer[64 * 1024];
    while (!failed && (in_write.get() >= 0 || out_read.get() >= 0 || err_read.get() >= 0)) {
      pollfd polls[3] = {{in_write.get(), POLLOUT, 0}, {out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
      if (::poll(polls, 3, -1) < 0) {
        if (errno == EINTR) continue;
        failure = from_errno(errno, FsOp::kGeneric);
        failed = true;
        break;
      }
      if (polls[0].revents != 0) {
        ssize_t n = ::write(in_write.get(), input.data(), input.size());
        if (n > 0) input.remove_prefix(static_cast<size_t>(n));
        // A child that closed its input (EPIPE) gets no more of it.
        if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) ::close(in_write.release());
      }
      struct Sink {
        UniqueFd& fd;
        std::string& text;
        short revents;
      };
      for (Sink sink : {Sink{out_read, out, polls[1].revents}, Sink{err_read, err, polls[2].revents}}) {
        if (sink.revents == 0) continue;
        ssize_t n = ::read(sink.fd.get(), buffer, sizeof buffer);
        if (n > 0) {
          sink.text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
          ::close(sink.fd.release());
        } else if (errno != EAGAIN && errno != EINTR) {
          failure = from_errno(errno, FsOp::kGeneric);
          failed = true;
        }
      }
    }
  }
  if (failed) {
    (void)::kill(pid, SIGKILL);
    reap();
    return std::unexpected(failure);
  }
  return reap();
}

// This process's environment with PATH set to `path_value`, as owned texts.
std::vector<std::string> environment_with_path(std::string_view path_value) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("PATH=")) continue;
    entries.emplace_back(*e);
  }
  entries.push_back("PATH=" + std::string(path_value));
  return entries;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

SysResult<ProgramOutput> run_and_wait(std::string_view program, const std::vector<std::string>& args,
                                      std::string_view input) {
  std::string name(program);
  auto argv = make_argv(name, args);
  if (!argv) return forward_error(argv);
  Pipe in, out, err;
  for (const Pipe* p : {&in, &out, &err}) {
    if (p->error.code != 0) return std::unexpected(p->error);
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
  setup.default_signals();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name.c_str(), &setup.actions, &setup.attr, argv->data(), environ);
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::kGeneric));
  // Only the child keeps these ends, so each pipe ends when the child (and what it started) goes.
  ::close(in.read.release());
  ::close(out.write.release());
  ::close(err.write.release());

  ProgramOutput result;
  auto status = exchange_and_reap(pid, in.write, out.read, err.read, input, result.stdout, result.stderr);
  if (!status) return forward_error(status);
  result.exit_status = exit_status_of(*status);
  return result;
}

namespace {

// Starts the program file `path` with `args` and PATH set to `path_value`, standard input on the
// null device and both outputs on the write ends of `out` and `err`, which are closed here.
SysResult<pid_t> spawn_program_file(std::string_view path, const std::vector<std::string>& args,
                                    std::string_view path_value, Pipe& out, Pipe& err, bool own_group) {
  std::string name(path);
  auto argv = make_argv(name, args);
  if (!argv) return forward_error(argv);
  if (has_nul(path_value)) return sys_fail(win32::kInvalidName);
  for (const Pipe* p : {&out, &err}) {
    if (p->error.code != 0) return std::unexpected(p->error);
  }
  std::vector<std::string> environment = environment_with_path(path_value);
  std::vector<char*> envp = pointers_of(environment);

  SpawnSetup setup;
  // Standard input of a host may be its IPC stream: the program never reads it.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
  setup.default_signals();
  if (own_group) {
    short flags = 0;
    posix_spawnattr_getflags(&setup.attr, &flags);
    posix_spawnattr_setflags(&setup.attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, name.c_str(), &setup.actions, &setup.attr, argv->data(), envp.data());
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::kGeneric));
  ::close(out.write.release());
  ::close(err.write.release());
  return pid;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

SysResult<GroupChild> spawn_group_child(std::string_view path, const std::vector<std::string>& args,
                                        std::string_view path_value) {
  Pipe out, err;
  auto pid = spawn_program_file(path, args, path_value, out, err, /*own_group=*/true);
  if (!pid) return forward_error(pid);
  GroupChild child;
  child.pid = *pid;
  child.output = std::make_unique<File>(out.read.release());
  child.errors = std::make_unique<File>(err.read.release());
  return child;
}

SysResult<void> wait_child_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  }
  return {};
}

int reap_child(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid) return -1;
  return exit_code_of(status);
}

bool kill_process_group(pid_t group) {
  if (group <= 0) return false;
  return ::kill(-group, SIGKILL) == 0;
}

bool process_exists(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  // Signal 0 checks only; EPERM means it exists under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

SysResult<ProgramRun> run_program_file(std::string_view path, const std::vector<std::string>& args,
                                       std::string_view path_value) {
  Pipe out, err;
  auto pid = spawn_program_file(path, args, path_value, out, err, /*own_group=*/false);
  if (!pid) return forward_error(pid);
  ProgramRun run;
  UniqueFd no_input;
  auto status = exchange_and_reap(*pid, no_input, out.read, err.read, {}, run.stdout, run.stderr);
  if (!status) return forward_error(status);
  run.code = exit_code_of(*status);
  return run;
}

}  // namespace nolvo::platform
