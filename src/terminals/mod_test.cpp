/*
 * Runs the commands to their end with block_on and checks that failures arrive as replies, not as
 * exceptions. Faults are made by swapping one function or the spawner of a TerminalSystem. A fake
 * that throws ends the job abnormally, while a `where` that returns an error is an ordinary result
 * that detection handles itself.
 */
#include "src/terminals/mod.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/runtime.hpp"
#include "src/terminals/system.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::terminals {
namespace {

// A system whose every `where` throws, so the blocking job ends abnormally.
TerminalSystem throwing_system() {
  // The other functions stay empty, and calling an empty std::function throws
  // std::bad_function_call. The text "no where" in a reply therefore proves that `where` was the
  // function reached.
  TerminalSystem system;
  system.where = [](std::string_view) -> process_runner::ProcessResult { throw std::runtime_error("no where"); };
  return system;
}

TEST(TerminalCommands, AbnormalJobsBecomeReplies) {
  TerminalSystem system = throwing_system();
  runtime::Runtime rt;
  TerminalListResult list = rt.block_on(get_available_terminals(system));
  EXPECT_FALSE(list.success);
  EXPECT_TRUE(list.terminals.empty());
  // The command adds only the first part; "blocking job failed: " comes from the runtime and "no
  // where" from the exception.
  EXPECT_EQ(list.error, "Failed to detect terminals: blocking job failed: no where");
  EXPECT_TRUE(rt.block_on(get_terminal_icons(system)).empty());
}

TEST(TerminalCommands, DetectionNeverGivesAnEmptyList) {
  TerminalSystem system;
  // Fails by value, so the job itself ends normally: wt and pwsh both count as absent, and success
  // stays true with two entries.
  system.where = [](std::string_view) -> process_runner::ProcessResult {
    return std::unexpected(process_runner::ProcessRunnerError{process_runner::ProcessRunnerError::Kind::kSpawnFailed,
                                                              platform::SysError{2}, {}});
  };
  runtime::Runtime rt;
  TerminalListResult list = rt.block_on(get_available_terminals(system));
  EXPECT_TRUE(list.success);
  ASSERT_EQ(list.terminals.size(), 2u);
  EXPECT_EQ(list.terminals[0].id, "powershell");
  EXPECT_EQ(list.terminals[1].id, "cmd");
  EXPECT_EQ(list.error, std::nullopt);
}

// A spawner whose every start throws, so the launch job ends abnormally.
class ThrowingSpawner : public platform::CommandLineSpawner {
 public:
  platform::SysResult<void> spawn_command_line(std::string_view, std::string_view, std::string_view) override {
    throw std::runtime_error("no spawn");
  }
};

TEST(TerminalCommands, OpenTerminalChecksTheFolderFirst) {
  testing::TempDir dir;
  // A path that exists but is a plain file has to get the same answer as a missing one.
  testing::write_file(dir / "file", "");
  platform::RecordingCommandLineSpawner spawner;
  TerminalSystem system;
  system.spawner = &spawner;
  runtime::Runtime rt;
  for (const std::string& path : {dir / "file", dir / "missing"}) {
    TerminalLaunchResult result = rt.block_on(open_terminal(system, path, "cmd", false));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Directory not found: " + path);
    EXPECT_FALSE(result.allow_fallback);
    EXPECT_EQ(result.error_code, std::nullopt);
  }
  // No recorded launch shows that both calls stopped at the folder check.
  EXPECT_TRUE(spawner.launches().empty());
  // With as_admin set, the start of cmd still reaches the recording spawner.
  EXPECT_TRUE(rt.block_on(open_terminal(system, dir.path(), "cmd", true)).success);
  EXPECT_EQ(spawner.launches().size(), 1u);
}

TEST(TerminalCommands, AbnormalLaunchJobsBecomeReplies) {
  testing::TempDir dir;
  ThrowingSpawner spawner;
  // Both `where` and the spawner throw, with different texts, so the reply tells which came first.
  // The cmd launch gets as far as the spawner, whereas the custom one already ends at the lookup
  // of its program.
  TerminalSystem system = throwing_system();
  system.spawner = &spawner;
  runtime::Runtime rt;
  const std::string failed = "Failed to open terminal: blocking job failed: no spawn";
  TerminalLaunchResult result = rt.block_on(open_terminal(system, dir.path(), "cmd", false));
  EXPECT_EQ(result.error, failed);
  EXPECT_FALSE(result.allow_fallback);
  EXPECT_EQ(result.error_code, std::nullopt);
  result = rt.block_on(open_custom_terminal(system, dir.path(), "tool", {}, false));
  EXPECT_EQ(result.error, "Failed to open terminal: blocking job failed: no where");
  EXPECT_FALSE(result.allow_fallback);
  EXPECT_EQ(result.error_code, std::nullopt);
  // A bool carries no error text, so the same exception shows only as false.
  EXPECT_FALSE(rt.block_on(validate_custom_terminal_program(system, "tool")));
}

}  // namespace
}  // namespace nolvo::terminals
