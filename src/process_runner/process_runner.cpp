#include "src/process_runner/process_runner.hpp"

#include <algorithm>
#include <thread>

#include <fmt/core.h>

#include "platform/process.hpp"

namespace nolvo::process_runner {
namespace {

using Clock = platform::CapturedChild::Clock;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Time left for reading what an exited child left in the pipe when its deadline has passed.
constexpr auto kDrainGrace = std::chrono::milliseconds(20);

std::unexpected<ProcessRunnerError> failed(ProcessRunnerError::Kind kind, platform::SysError error) {
  return std::unexpected(ProcessRunnerError{kind, error, {}});
}

// `whole` with `fraction` (of `digits` digits) after a point, trailing zeros dropped.
std::string with_fraction(uint64_t whole, uint64_t fraction, int digits, std::string_view unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    std::string frac = fmt::format("{:0{}}", fraction, digits);
    frac.erase(frac.find_last_not_of('0') + 1);
    text += '.' + frac;
  }
  text += unit;
  return text;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  auto ns = static_cast<uint64_t>(std::max<int64_t>(duration.count(), 0));
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

std::string ProcessRunnerError::debug_text() const {
  switch (kind) {
    case Kind::kSpawnFailed:
      return fmt::format("SpawnFailed({})", error.to_string());
    case Kind::kWaitFailed:
      return fmt::format("WaitFailed({})", error.to_string());
    case Kind::kTimedOut:
      return fmt::format("TimedOut({})", format_duration(timeout));
  }
  return {};
}

ProcessResult run_process_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                       std::chrono::nanoseconds timeout) {
  using Kind = ProcessRunnerError::Kind;
  auto child = platform::CapturedChild::spawn(program, args);
  if (!child) return failed(Kind::kSpawnFailed, child.error());
  const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::nanoseconds::zero());

  ProcessOutput output{{}, 0};
  for (;;) {
    auto exited = child->try_wait();
    if (!exited) {
      child->kill_and_reap();
      return failed(Kind::kWaitFailed, exited.error());
    }
    if (*exited) {
      output.exit_status = child->exit_status();
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      child->kill_and_reap();
      return std::unexpected(ProcessRunnerError{Kind::kTimedOut, {}, timeout});
    }
    // The wait between checks drains the pipe, so a child writing more than the pipe holds is
    // never stuck on a full pipe.
    auto next_check = std::min<Clock::time_point>(now + kPollInterval, deadline);
    auto read = child->read_output(output.stdout, next_check);
    if (!read) {
      child->kill_and_reap();
      return failed(Kind::kWaitFailed, read.error());
    }
    if (*read) std::this_thread::sleep_until(next_check);
  }

  // Everything the child wrote is in the pipe now. A grandchild that still holds the pipe is not
  // waited for: reading stops once nothing more is ready, and never runs long past the deadline.
  auto read = child->read_output(output.stdout, std::max(deadline, Clock::now() + kDrainGrace), true);
  if (!read) return failed(Kind::kWaitFailed, read.error());
  return output;
}

}  // namespace nolvo::process_runner
