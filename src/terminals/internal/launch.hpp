#pragma once
// Opening a terminal in a folder: the detected terminals through a hidden cmd.exe "start" (or an
// encoded PowerShell script for an elevated start), and the user's own terminal program.
// Every failure is a field of the result, never an error.

#include <string>
#include <string_view>
#include <vector>

#include "src/terminals/internal/records.hpp"
#include "src/terminals/system.hpp"

namespace nolvo::terminals {

// True when the path's metadata can be read (links followed) and it is a folder. Blocking.
bool is_existing_directory(std::string_view path);

// Whether `program` can be started: an absolute path or a text holding '/' or '\' must name an
// existing file (links followed; relative to this process's folder); a bare name must be found
// by `where` (exit code 0). False for an empty text or one holding NUL, LF or CR. Blocking (up
// to the `where` time-out).
bool find_program_on_path(const TerminalSystem& system, std::string_view program);

// Checks the program, the arguments, the folder and the program's presence in that order, then
// starts the program in the folder through build_cmd_run_line, normally or elevated. The
// outcome carries its errorCode and whether the interface may fall back. Blocking.
TerminalLaunchResult launch_custom_terminal(const TerminalSystem& system, std::string_view directory,
                                            std::string_view program, const std::vector<std::string>& args,
                                            bool as_admin);

// Starts the terminal `terminal_id` ("wt", "cmd", "pwsh", "powershell" or "wt-profile:" and a
// profile name) in `directory`: normally through `cmd /C start`, elevated through
// `powershell -EncodedCommand` running Start-Process -Verb RunAs. Success once the helper has
// started; allowFallback always false, never an errorCode. Blocking.
TerminalLaunchResult launch_terminal(const TerminalSystem& system, std::string_view directory,
                                     std::string_view terminal_id, bool as_admin);

// `text` for a PowerShell single-quoted string: every quote character PowerShell ends such a
// string with (' and U+2018 to U+201B) written twice.
std::string quote_powershell_literal(std::string_view text);

// The form PowerShell expects after -EncodedCommand: the UTF-16LE code units of `script`
// (invalid UTF-8 becomes U+FFFD) in base64.
std::string encode_powershell_command(std::string_view script);

}  // namespace nolvo::terminals
