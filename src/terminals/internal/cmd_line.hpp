#pragma once
// Command lines for Windows programs and cmd.exe: the quoting that the Microsoft C runtime's
// argument parser reverses, and the "%" escaping that keeps cmd.exe from expanding variables.

#include <string>
#include <string_view>
#include <vector>

#include "platform/path_policy.hpp"

namespace nolvo::terminals {

// Written in place of each "%" on a line cmd.exe reads: an empty substring of %cd%, which
// expands to nothing, so "%name%" is never expanded.
inline constexpr std::string_view kCmdPercentEscape = "%%cd:~,%";

// `text` as one command-line argument: unchanged when not `forced`, not empty and free of blanks
// and of !"%&();<>^|; otherwise in double quotes with the backslashes before a quote, and at the
// end, doubled and each quote escaped.
std::string quote_cmd_argument(std::string_view text, bool forced);

// `text` with every "%" replaced by kCmdPercentEscape.
std::string escape_cmd_percent(std::string_view text);

// Each argument quoted (not forced) after escape_cmd_percent, joined by single spaces.
std::string quote_args_for_cmd(const std::vector<std::string>& args);
// Each argument quoted (not forced), joined by single spaces.
std::string quote_args(const std::vector<std::string>& args);

struct CmdRunLine {
  std::string file;    // the program to start
  std::string params;  // its raw parameter text, possibly empty
};

// How to start a custom program: cmd.exe itself with "/e:ON /v:OFF /d" and escaped arguments; a
// ".bat" or ".cmd" file through "cmd.exe /c" with the whole line quoted; anything else with its
// arguments quoted. The program's file name is judged by `policy` (ASCII case-insensitive).
CmdRunLine build_cmd_run_line(std::string_view program, const std::vector<std::string>& args,
                              platform::PathPolicy policy = platform::kNativePathPolicy);

}  // namespace nolvo::terminals
