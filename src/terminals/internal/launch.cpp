/*
 * Turns a folder and a terminal choice into command-line text and gives it to the spawner or
 * elevator of the TerminalSystem passed in. launch_terminal takes its text from
 * normal_start_params or elevated_script, and an empty optional from either means an unknown id.
 * launch_custom_terminal finishes its checks before it builds a line, so refused input starts
 * nothing. Text is quoted once for each program that will read it, innermost first, so the order
 * of the quoting calls must follow the nesting. No state is kept between calls.
 */
#include "src/terminals/internal/launch.hpp"

#include <optional>

#include <fmt/core.h>

#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/path_policy.hpp"
#include "src/terminals/internal/cmd_line.hpp"

namespace nolvo::terminals {
namespace {

constexpr std::string_view kOpenFailed = "Failed to open terminal: ";

// The values are positional: success, error, fallback, code. They must stay in step with the
// struct's fields, here and in failed().
TerminalLaunchResult started() { return {true, std::nullopt, false, std::nullopt}; }

TerminalLaunchResult failed(std::string error, bool allow_fallback, std::optional<TerminalErrorCode> code) {
  return {false, std::move(error), allow_fallback, code};
}

bool has_nul_or_line_break(std::string_view text) {
  // The length is given because the literal begins with NUL: a view made from the pointer alone
  // would be empty and match nothing.
  return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

bool is_existing_file(std::string_view path) {
  auto metadata = platform::fs().metadata(path, platform::Follow::kYes);
  return metadata && metadata->is_file();
}

// A variable argument on cmd.exe's line: "%" escaped, always quoted, so & | < > ^ stay literal.
std::string cmd_variable(std::string_view value) { return quote_cmd_argument(escape_cmd_percent(value), true); }

// Inside single quotes PowerShell expands nothing, and -LiteralPath keeps [ and ] from acting as
// wildcards. For "/data/it's" the path part is '/data/it''s'.
std::string set_location_script(std::string_view directory) {
  return fmt::format("Set-Location -LiteralPath '{}'", quote_powershell_literal(directory));
}

// The profile name of a "wt-profile:" id; nothing for another id, or for a name holding '"',
// CR, LF or NUL: cmd.exe ignores the backslash before a '"', so an "&" after it would start a
// command of its own. The id comes from the interface, where extension code also runs.
std::optional<std::string_view> profile_name(std::string_view terminal_id) {
  if (!terminal_id.starts_with(kWtProfilePrefix)) return std::nullopt;
  // A bare "wt-profile:" gives an empty name, which is not the same as no name and is passed on as
  // -p "". The view points into `terminal_id`, so it must not outlive that text.
  std::string_view name = terminal_id.substr(kWtProfilePrefix.size());
  if (name.find('"') != std::string_view::npos || has_nul_or_line_break(name)) return std::nullopt;
  return name;
}

// The parameters of the hidden `cmd` whose "start" opens the terminal; nothing for an unknown id.
std::optional<std::string> normal_start_params(std::string_view directory, std::string_view terminal_id) {
  const std::string dir = cmd_variable(directory);
  if (terminal_id == "wt") return "/C start wt new-tab -d " + dir;
  if (terminal_id == "cmd") return "/C start cmd /k cd /d " + dir;
  if (terminal_id == "pwsh" || terminal_id == "powershell") {
    // Two layers of quoting: the folder is first made a PowerShell literal, then the whole script
    // becomes one quoted argument on cmd.exe's line.
    return fmt::format("/C start {} -NoExit -Command {}", terminal_id, cmd_variable(set_location_script(directory)));
  }
  std::optional<std::string_view> name = profile_name(terminal_id);
  if (!name) return std::nullopt;
  // "start" takes a quoted first argument as the window title; the empty pair of quotes fills that
  // place.
  return "/C start \"\" wt new-tab -p " + cmd_variable(*name) + " -d " + dir;
}

// The script that powershell runs to start the terminal with -Verb RunAs; nothing for an
// unknown id.
std::optional<std::string> elevated_script(std::string_view directory, std::string_view terminal_id) {
  // Doubled for the single-quoted -ArgumentList around it. The double quotes in the formats below
  // belong to the command line of the program being started.
  const std::string qdir = quote_powershell_literal(directory);
  if (terminal_id == "wt") return fmt::format("Start-Process wt -ArgumentList 'new-tab -d \"{}\"' -Verb RunAs", qdir);
  if (terminal_id == "cmd") return fmt::format("Start-Process cmd -ArgumentList '/k cd /d \"{}\"' -Verb RunAs", qdir);
  if (terminal_id == "pwsh" || terminal_id == "powershell") {
    // The raw folder goes in here, not `qdir`, since set_location_script does its own doubling.
    // Base64 holds no quotes or spaces, so the encoded script fits in the outer literal as it is.
    return fmt::format("Start-Process {} -ArgumentList '-NoExit -NoLogo -EncodedCommand {}' -Verb RunAs", terminal_id,
                       encode_powershell_command(set_location_script(directory)));
  }
  std::optional<std::string_view> name = profile_name(terminal_id);
  if (!name) return std::nullopt;
  return fmt::format("Start-Process wt -ArgumentList 'new-tab -p \"{}\" -d \"{}\"' -Verb RunAs",
                     quote_powershell_literal(*name), qdir);
}

}  // namespace

bool is_existing_directory(std::string_view path) {
  auto metadata = platform::fs().metadata(path, platform::Follow::kYes);
  return metadata && metadata->is_dir();
}

bool find_program_on_path(const TerminalSystem& system, std::string_view program) {
  if (program.empty() || has_nul_or_line_break(program)) return false;
  // Both separators count on every platform, so "tools\term" is looked up as a file and not handed
  // to `where`.
  if (platform::is_absolute(platform::kNativePathPolicy, program) ||
      program.find_first_of("/\\") != std::string_view::npos) {
    return is_existing_file(program);
  }
  // A `where` that gave no result at all counts as not found, like a non-zero exit.
  auto run = system.where(program);
  return run && run->exit_status == 0;
}

TerminalLaunchResult launch_custom_terminal(const TerminalSystem& system, std::string_view directory,
                                            std::string_view program, const std::vector<std::string>& args,
                                            bool as_admin) {
  if (program.empty() || has_nul_or_line_break(program)) {
    return failed("The custom terminal command is not valid.", true, TerminalErrorCode::kCommandInvalid);
  }
  for (const std::string& arg : args) {
    if (has_nul_or_line_break(arg)) {
      return failed("The custom terminal arguments are not valid.", true, TerminalErrorCode::kArgumentsInvalid);
    }
  }
  if (!is_existing_directory(directory)) {
    // The error is the bare folder path, not a sentence; the error code tells what is wrong with
    // it. No fallback is offered, unlike the other refused checks.
    return failed(std::string(directory), false, TerminalErrorCode::kDirectoryNotFound);
  }
  if (!find_program_on_path(system, program)) {
    return failed("The custom terminal command was not found.", true, TerminalErrorCode::kCommandNotFound);
  }
  CmdRunLine line = build_cmd_run_line(program, args);
  if (!as_admin) {
    auto start = system.spawner->spawn_command_line(line.file, line.params, directory);
    if (!start) return failed(std::string(kOpenFailed) + start.error().to_string(), true, TerminalErrorCode::kOpenFailed);
    return started();
  }
  uint32_t code = system.elevator->run_as(line.file, line.params, directory);
  if (code == 0) return started();
  // A refusal can arrive in two forms: the Win32 code 1223 (0x4C7) or the same code wrapped as an
  // HRESULT, 0x800704C7.
  if (code == platform::win32::kCancelledHresult || code == platform::win32::kCancelled) {
    return failed("Administrator approval was cancelled.", false, TerminalErrorCode::kAdminCancelled);
  }
  return failed(std::string(kOpenFailed) + platform::elevation_error_text(code), true, TerminalErrorCode::kOpenFailed);
}

TerminalLaunchResult launch_terminal(const TerminalSystem& system, std::string_view directory,
                                     std::string_view terminal_id, bool as_admin) {
  // Stays empty when the chosen builder does not know the id, so one check below serves both
  // branches.
  std::optional<std::string> params;
  std::string_view helper;
  if (!as_admin) {
    helper = "cmd";
    params = normal_start_params(directory, terminal_id);
  } else if (std::optional<std::string> script = elevated_script(directory, terminal_id)) {
    helper = "powershell";
    // Encoding spares the script another round of command-line quoting. The helper itself is
    // started without elevation; its Start-Process asks for approval later, so a refusal there is
    // not seen here.
    params = "-EncodedCommand " + encode_powershell_command(*script);
  }
  if (!params) return failed(fmt::format("{}Unknown terminal: {}", kOpenFailed, terminal_id), false, std::nullopt);
  // No working folder is given to the helper: the folder travels inside `params`.
  auto start = system.spawner->spawn_command_line(helper, *params, {});
  if (!start) return failed(std::string(kOpenFailed) + start.error().to_string(), false, std::nullopt);
  return started();
}

std::string quote_powershell_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // U+2018 to U+201B are E2 80 98 to E2 80 9B in UTF-8.
    std::string_view rest = text.substr(i);
    // The casts matter where char is signed: there the byte 0x99 would be negative and fail the
    // comparison with 0x98. The size is checked first because a cut-off sequence may end the text.
    if (rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x98 &&
        static_cast<unsigned char>(rest[2]) <= 0x9B) {
      // The same character is written twice, not replaced by '. The `i += 2` and the loop's own
      // step together pass its three bytes.
      out.append(rest.substr(0, 3));
      out.append(rest.substr(0, 3));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Low byte first for each unit: "A" becomes the bytes 41 00 and then "QQA=".
std::string encode_powershell_command(std::string_view script) {
  std::u16string units = unicode::utf8_to_utf16(script);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return base64_encode(bytes);
}

}  // namespace nolvo::terminals
