/*
 * Checks quoting and line building in two ways: tables of exact expected texts, and random
 * arguments that are quoted and then split again. The tables pin down the form of the output, down
 * to which texts stay unquoted. The round trip checks the meaning, since splitting must undo
 * quoting, in the forced form as well as the unforced one.
 */
#include "src/terminals/internal/cmd_line.hpp"

#include <gtest/gtest.h>

#include <random>

#include "platform/command_line.hpp"

namespace nolvo::terminals {
namespace {

using platform::PathPolicy;
using Args = std::vector<std::string>;

TEST(QuoteCmdArgument, QuotesOnlyWhatNeedsItAndEscapesBackslashesBeforeQuotes) {
  struct Case {
    std::string_view text;
    bool forced;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", false, "plain"},
      {"plain", true, R"("plain")"},
      {"", false, R"("")"},
      {R"(C:\dir\)", false, R"(C:\dir\)"},
      {R"(C:\My Dir\)", false, R"("C:\My Dir\\")"},
      {R"(a\\"b)", false, R"("a\\\\\"b")"},
      {R"(a\b c)", false, R"("a\b c")"},
      {"50%", false, R"("50%")"},
      {"a&b", false, R"("a&b")"},
      {"tab\there", false, "\"tab\there\""},
      {"semi;colon", false, R"("semi;colon")"},
      {"caret^", false, R"("caret^")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_cmd_argument(c.text, c.forced), c.quoted) << c.text;
}

TEST(BuildCmdRunLine, CmdBatchFilesAndOtherPrograms) {
  struct Case {
    std::string_view program;
    Args args;
    PathPolicy policy;
    std::string_view file;
    std::string_view params;
  };
  // The policy is given in each row, so the results don't depend on the machine the test runs on.
  const Case cases[] = {
      {"pwsh", {"-NoExit", "-Command", "echo 50%"}, PathPolicy::Posix, "pwsh", R"(-NoExit -Command "echo 50%")"},
      {"pwsh", {}, PathPolicy::Posix, "pwsh", ""},
      {"alacritty", {""}, PathPolicy::Posix, "alacritty", R"("")"},
      {R"(C:\Tools\start.bat)", {"a&b"}, PathPolicy::Windows, "cmd.exe",
       R"(/e:ON /v:OFF /d /c ""C:\Tools\start.bat" "a&b"")"},
      {"/opt/my tools/run.CMD", {"50%", "x"}, PathPolicy::Posix, "cmd.exe",
       R"(/e:ON /v:OFF /d /c ""/opt/my tools/run.CMD" "50%%cd:~,%" x")"},
      {"CMD.EXE", {}, PathPolicy::Posix, "CMD.EXE", "/e:ON /v:OFF /d"},
      {"Cmd", {"/k", "echo %PATH%"}, PathPolicy::Posix, "Cmd", R"(/e:ON /v:OFF /d /k "echo %%cd:~,%PATH%%cd:~,%")"},
      {R"(C:\Windows\System32\cmd.exe)", {"/k"}, PathPolicy::Windows, R"(C:\Windows\System32\cmd.exe)",
       "/e:ON /v:OFF /d /k"},
      // Under Posix '\' is part of the name, so this is no cmd.exe.
      {R"(C:\Windows\System32\cmd.exe)", {"/k"}, PathPolicy::Posix, R"(C:\Windows\System32\cmd.exe)", "/k"},
      {"/usr/bin/cmd", {}, PathPolicy::Posix, "/usr/bin/cmd", "/e:ON /v:OFF /d"},
      {".bat", {}, PathPolicy::Posix, "cmd.exe", R"(/e:ON /v:OFF /d /c "".bat"")"},
      {"bat", {}, PathPolicy::Posix, "bat", ""},
  };
  for (const Case& c : cases) {
    CmdRunLine line = build_cmd_run_line(c.program, c.args, c.policy);
    EXPECT_EQ(line.file, c.file) << c.program;
    EXPECT_EQ(line.params, c.params) << c.program;
  }
}

// Whatever the arguments hold, the Linux splitter gives back exactly what was quoted.
TEST(QuoteCmdArgument, RandomArgumentsSurviveTheSplitter) {
  // Backslashes and spaces are listed more than once, which makes runs of them likelier. Bytes are
  // drawn singly, so an argument may hold just half of a two-byte é.
  constexpr std::string_view kAlphabet = "\"\\\\\\  \tab%&^|<>()!;'é";
  std::mt19937 random(56);
  for (int round = 0; round < 3000; ++round) {
    // Zero to four arguments of zero to eight bytes, so an empty list and empty arguments occur
    // too.
    Args args(random() % 5);
    for (std::string& arg : args) {
      size_t length = random() % 9;
      for (size_t i = 0; i < length; ++i) arg += kAlphabet[random() % kAlphabet.size()];
    }
    EXPECT_EQ(platform::split_command_line(quote_args(args)), args);
    std::string forced;
    // The blank after the last argument must not yield an extra one.
    for (const std::string& arg : args) forced += quote_cmd_argument(arg, true) + ' ';
    EXPECT_EQ(platform::split_command_line(forced), args);
  }
}

}  // namespace
}  // namespace nolvo::terminals
