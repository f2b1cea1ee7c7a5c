#include "src/terminals/mod.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/runtime.hpp"
#include "src/terminals/system.hpp"

namespace nolvo::terminals {
namespace {

// A system whose every `where` throws, so the blocking job ends abnormally.
TerminalSystem throwing_system() {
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
  EXPECT_EQ(list.error, "Failed to detect terminals: blocking job failed: no where");
  EXPECT_TRUE(rt.block_on(get_terminal_icons(system)).empty());
}

TEST(TerminalCommands, DetectionNeverGivesAnEmptyList) {
  TerminalSystem system;
  system.where = [](std::string_view) -> process_runner::ProcessResult {
    return std::unexpected(process_runner::ProcessRunnerError{process_runner::ProcessRunnerError::Kind::SpawnFailed,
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

}  // namespace
}  // namespace nolvo::terminals
