#pragma once
// Runs a helper program without a window, captures its standard output and gives up on it after
// a time-out. The bytes are returned undecoded; each caller interprets them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.hpp"

namespace nolvo::process_runner {

struct ProcessOutput {
  std::string stdout;    // everything the child wrote to standard output
  uint32_t exit_status;  // 0 is success
};

struct ProcessRunnerError {
  enum class Kind { kSpawnFailed, kWaitFailed, kTimedOut };

  Kind kind;
  platform::SysError error;          // SpawnFailed, WaitFailed
  std::chrono::nanoseconds timeout;  // TimedOut: the time-out given, not the time spent

  // The kind with its detail in parentheses: "SpawnFailed({error text})", "TimedOut(3s)".
  std::string debug_text() const;
};

using ProcessResult = std::expected<ProcessOutput, ProcessRunnerError>;

// Starts `program` (found by name through PATH) with `args`, standard input and standard error on
// the null device, and waits for it: an exit check at once, then every 20 ms, while reading its
// output. A child still running at the deadline (start plus `timeout`) or whose check fails is
// killed and reaped before the error returns; a non-zero exit is no error.
// Blocks the calling thread: call it from the blocking pool or a worker thread only.
ProcessResult run_process_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                       std::chrono::nanoseconds timeout);

// A duration as debug text: "3s", "1.5s", "200ms", "2.5µs", "0ns".
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace nolvo::process_runner
