#pragma once
// The terminal service's commands on the blocking pool. No command fails once its arguments are
// decoded: every failure is a field of its reply.

#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "src/terminals/internal/records.hpp"

namespace nolvo::terminals {

struct TerminalSystem;

// detect_terminals on the blocking pool; a job that ends abnormally gives success false, no
// terminals and "Failed to detect terminals: " with the runtime's text.
runtime::Task<TerminalListResult> get_available_terminals(const TerminalSystem& system);

// collect_terminal_icons on the blocking pool; an empty map when the job ends abnormally.
runtime::Task<TerminalIconMap> get_terminal_icons(const TerminalSystem& system);

// is_existing_directory, then launch_terminal, each on the blocking pool. A folder that is
// missing, no folder or whose check ends abnormally gives "Directory not found: {directory}"
// and starts nothing; a launch job that ends abnormally gives "Failed to open terminal: " with
// the runtime's text.
runtime::Task<TerminalLaunchResult> open_terminal(const TerminalSystem& system, std::string directory,
                                                  std::string terminal_id, bool as_admin);

// launch_custom_terminal on the blocking pool; a job that ends abnormally gives "Failed to open
// terminal: " with the runtime's text.
runtime::Task<TerminalLaunchResult> open_custom_terminal(const TerminalSystem& system, std::string directory,
                                                         std::string program, std::vector<std::string> args,
                                                         bool as_admin);

// find_program_on_path on the blocking pool; false when the job ends abnormally.
runtime::Task<bool> validate_custom_terminal_program(const TerminalSystem& system, std::string program);

}  // namespace nolvo::terminals
