/*
 * Checks the argument splitter against a table of texts, then starts a scripted program for real
 * to see which arguments, folder and streams reach it, and last compares elevation results and
 * their texts. The started program reports through files in a temporary folder, since the spawn
 * call does not wait for it.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/elevator.hpp"
#include "platform/process.hpp"
#include "testing/fake_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, MicrosoftRuntimeRules) {
  struct Case {
    std::string_view params;
    Args args;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"(a\\b d"e f"g h)", {R"(a\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab" c d)"}},
      {"  \"\"  x\t\ty ", {"", "x", "y"}},
      {R"(C:\dir\ "unterminated \ quote)", {R"(C:\dir\)", R"(unterminated \ quote)"}},
      {R"("C:\My Dir\\")", {R"(C:\My Dir\)"}},
      {"a\nb", {"a\nb"}},  // only space and tab separate
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.params), c.args) << c.params;
}

TEST(SpawnCommandLine, ProgramGetsTheSplitArgumentsTheFolderAndNoStandardStreams) {
  testing::TempDir dir;
  testing::FakeProgram tool(dir / "bin", "fake-tool");
  // $$ names the script's own shell even inside $(...), so readlink shows the streams the program
  // was given and not the pipe of the substitution. The arguments are recorded last, so once they
  // appear the other two files have been written.
  tool.script("printed", 0,
              "pwd > '" + dir / "cwd" + "'\nin=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1)\n"
                  "echo \"$in $out\" > '" + dir / "streams" + "'\n" +
                  testing::record_argv_to(dir / "argv"));
  testing::ScopedEnv path("PATH", dir / "bin:" + std::getenv("PATH"));
  testing::write_file(dir / "work/keep", "");

  ASSERT_TRUE(spawn_command_line("fake-tool", R"(/C "a b" "" "x\"y" tail\)", dir / "work"));
  EXPECT_EQ(testing::wait_for_argv(dir / "argv"), (Args{"/C", "a b", "", "x\"y", "tail\\"}));
  EXPECT_EQ(testing::read_file(dir / "cwd"), dir / "work\n");
  EXPECT_EQ(testing::read_file(dir / "streams"), "/dev/null /dev/null\n");

  // A relative program path is found from this process's folder, not from the program's.
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // The folder belongs to the whole process, so it is restored before the result is asserted; a
  // failing ASSERT returns at once and would leave later tests here. The old argv file is removed
  // so the wait below cannot read the first run's record.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ::unlink((dir / "argv").c_str());
  // The path exists under the temporary folder but not under work, so resolving it after the
  // change of folder would fail.
  auto relative = spawn_command_line("bin/fake-tool", "second", dir / "work");
  ASSERT_EQ(::chdir(here), 0);
  ASSERT_TRUE(relative) << relative.error().to_string();
  EXPECT_EQ(testing::wait_for_argv(dir / "argv"), (Args{"second"}));

  auto missing = spawn_command_line("no-such-program-t56", "", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "The system cannot find the file specified. (os error 2)");
}

TEST(Elevator, LinuxAnswersNotSupportedAndTextsFollowWindows) {
  EXPECT_EQ(real_elevator().run_as("cmd", "", "/tmp"), win32::kNotSupported);
  EXPECT_EQ(elevation_error_text(win32::kNotSupported), "The request is not supported. (os error 50)");
  // The code is printed as a signed 32-bit number: 2147942405 - 4294967296 = -2147024891.
  EXPECT_EQ(elevation_error_text(0x80070005), "Access is denied. (os error -2147024891)");
}

}  // namespace
}  // namespace nolvo::platform
