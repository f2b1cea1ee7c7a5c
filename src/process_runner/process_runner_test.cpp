#include "src/process_runner/process_runner.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

namespace nolvo::process_runner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True when this process has no child left, running or unreaped.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(ProcessRunner, MissingProgramFailsToSpawn) {
  auto result = run_process_with_timeout("no-such-program-for-runner", {}, 2s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessRunnerError::Kind::kSpawnFailed);
  EXPECT_EQ(result.error().debug_text(), "SpawnFailed(The system cannot find the file specified. (os error 2))");
}

TEST(ProcessRunner, NonZeroExitIsNoErrorAndStandardErrorIsLeftOut) {
  auto result = run_process_with_timeout("sh", {"-c", "echo hi; echo oops >&2; exit 1"}, 5s);
  ASSERT_TRUE(result) << result.error().debug_text();
  EXPECT_EQ(result->stdout, "hi\n");
  EXPECT_EQ(result->exit_status, 1u);

  // Arguments reach the child as they are, without a shell or Windows quoting.
  auto args = run_process_with_timeout("printf", {"%s|", "a b", "\"q\"", "$(x)", ""}, 5s);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->stdout, "a b|\"q\"|$(x)||");
  EXPECT_EQ(args->exit_status, 0u);
}

TEST(ProcessRunner, TimeOutKillsAndReapsTheChild) {
  // The child would sleep ten minutes: a time-out, not its end, gives the answer.
  auto start = Clock::now();
  auto result = run_process_with_timeout("sleep", {"600"}, 200ms);
  auto spent = Clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessRunnerError::Kind::kTimedOut);
  EXPECT_EQ(result.error().timeout, 200ms);
  EXPECT_EQ(result.error().debug_text(), "TimedOut(200ms)");
  EXPECT_GE(spent, 200ms);
  EXPECT_TRUE(no_children_left());

  // A time-out of zero still checks once, then gives up.
  auto zero = run_process_with_timeout("sleep", {"600"}, 0ns);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().debug_text(), "TimedOut(0ns)");
  EXPECT_TRUE(no_children_left());
}

TEST(ProcessRunner, OutputLargerThanThePipeComesBackWhole) {
  std::string expected;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + '\n';
  ASSERT_GT(expected.size(), 1u << 20);
  auto result = run_process_with_timeout("seq", {"1", "200000"}, 10s);
  ASSERT_TRUE(result) << result.error().debug_text();
  EXPECT_EQ(result->exit_status, 0u);
  EXPECT_TRUE(result->stdout == expected) << result->stdout.size() << " bytes";
}

TEST(ProcessRunner, GrandchildHoldingThePipeDoesNotHoldTheResult) {
  // Waiting for the pipe to close would wait out the grandchild and then the time-out.
  auto result = run_process_with_timeout("sh", {"-c", "sleep 30 & echo hi"}, 20s);
  ASSERT_TRUE(result) << result.error().debug_text();
  EXPECT_EQ(result->stdout, "hi\n");
}

TEST(ProcessRunner, DurationsReadAsDebugText) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {3s, "3s"}, {1500ms, "1.5s"}, {200ms, "200ms"}, {2500ns, "2.5\u00b5s"}, {0ns, "0ns"}, {1s + 5ms, "1.005s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration(duration), text);
}

}  // namespace
}  // namespace nolvo::process_runner
