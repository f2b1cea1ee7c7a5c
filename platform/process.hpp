#pragma once
// Starting other programs.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"

namespace nolvo::platform {

// Starts `program`, found by name through PATH, with `args` (without a shell), and does not wait
// for it; a background thread reaps it when it ends.
SysResult<void> spawn_detached(std::string_view program, const std::vector<std::string>& args);

// Starts `program` (found through PATH unless it holds '/') with `args`, in a session of its own,
// with `env` added to (or replacing in) this process's environment, and never waits for it: for
// a process that ends right after starting it (its child is then reaped by init).
SysResult<void> spawn_unwaited(std::string_view program, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env = {});

// Starts `file`, found by name through PATH, with the arguments split_command_line finds in
// `params`, in the folder `cwd` (this process's folder when empty; a relative `file` holding '/'
// is still taken from this process's folder), with standard input and output on the null
// device, and does not wait for it.
SysResult<void> spawn_command_line(std::string_view file, std::string_view params, std::string_view cwd);

// Starts the program file `path` (not searched on PATH) with `args`, in a session of its own and,
// when given, in `working_dir`; does not wait for it, and a background thread reaps it.
SysResult<void> spawn_program_detached(std::string_view path, const std::vector<std::string>& args,
                                       const std::optional<std::string>& working_dir);

// A child whose standard output is a pipe read by this process; its standard input and standard
// error are the null device. A child not yet reaped is killed and reaped when its owner goes.
class CapturedChild {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `program`, found by name through PATH, with `args` passed as they are (no shell).
  static SysResult<CapturedChild> spawn(std::string_view program, const std::vector<std::string>& args);

  CapturedChild(CapturedChild&& other) noexcept;
  CapturedChild& operator=(CapturedChild&&) = delete;
  CapturedChild(const CapturedChild&) = delete;
  CapturedChild& operator=(const CapturedChild&) = delete;
  ~CapturedChild();

  // Checks without blocking whether the child has exited. The check that sees the exit reaps the
  // child and keeps its exit status.
  SysResult<bool> try_wait();
  // The exit status seen by try_wait (128 plus the signal number for a child ended by a signal).
  uint32_t exit_status() const { return exit_status_; }

  // Appends standard output to `out` until the pipe ends or `until` passes; with `stop_when_idle`
  // it does not wait for output and stops as soon as nothing more is ready. True once the pipe
  // has ended.
  SysResult<bool> read_output(std::string& out, Clock::time_point until, bool stop_when_idle = false);

  // Sends SIGKILL and reaps the child; both outcomes are ignored.
  void kill_and_reap();

  pid_t pid() const { return pid_; }

 private:
  CapturedChild(pid_t pid, int output) : pid_(pid), output_(output) {}

  pid_t pid_;        // -1 once reaped
  UniqueFd output_;  // read end of the standard-output pipe, non-blocking
  bool output_ended_ = false;
  uint32_t exit_status_ = 0;
};

// What a program run to its end left: its exit status (128 plus the signal number when a signal
// ended it) and everything it wrote to standard output and standard error.
struct ProgramOutput {
  uint32_t exit_status = 0;
  std::string stdout;
  std::string stderr;
};

// Starts `program`, found by name through PATH, with `args` (no shell), writes `input` to its
// standard input and closes it, reads both output pipes to their end and waits for the exit, with
// no time-out. A child that stops reading its input early is not an error. Fails only when the
// program cannot be started (2 when it is not found) or a pipe call fails.
SysResult<ProgramOutput> run_and_wait(std::string_view program, const std::vector<std::string>& args,
                                      std::string_view input);

// A child started in a process group of its own (its id is the group's id), with standard input
// on the null device and standard output and standard error on pipes read by this process.
struct GroupChild {
  pid_t pid = -1;
  std::unique_ptr<File> output;  // blocking reads; ends when every holder of the write end is gone
  std::unique_ptr<File> errors;
};

// Starts the program file `path` (not searched on PATH) with `args`, the environment of this
// process with PATH set to `path_value`, in a new process group. The child must be waited for
// with wait_child_ended and reaped with reap_child.
SysResult<GroupChild> spawn_group_child(std::string_view path, const std::vector<std::string>& args,
                                        std::string_view path_value);

// Blocks until the child `pid` has ended, leaving it unreaped: its id, and the id of its process
// group, cannot be reused until reap_child.
SysResult<void> wait_child_ended(pid_t pid);

// Reaps the ended child `pid`: its exit code, -1 when a signal ended it or waiting failed.
int reap_child(pid_t pid);

// Sends SIGKILL to every process of the process group `group`; false when none was signalled.
bool kill_process_group(pid_t group);

// True while a process with the id `pid` exists (also one this process may not signal).
bool process_exists(uint32_t pid);

// What run_program_file leaves: the exit code (-1 when a signal ended the program) and the bytes
// written to standard output and standard error.
struct ProgramRun {
  int code = 0;
  std::string stdout;
  std::string stderr;
};

// Starts the program file `path` (not searched) with `args`, the environment of this process with
// PATH set to `path_value` and standard input on the null device, reads both outputs together to
// their end and waits for the exit, with no time-out and no size limit.
SysResult<ProgramRun> run_program_file(std::string_view path, const std::vector<std::string>& args,
                                       std::string_view path_value);

}  // namespace nolvo::platform
