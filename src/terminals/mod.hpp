#pragma once
// The terminal service's commands on the blocking pool. No command fails once its arguments are
// decoded: every failure is a field of its reply.

#include "runtime/asio.hpp"
#include "src/terminals/records.hpp"

namespace nolvo::terminals {

struct TerminalSystem;

// detect_terminals on the blocking pool; a job that ends abnormally gives success false, no
// terminals and "Failed to detect terminals: " with the runtime's text.
runtime::Task<TerminalListResult> get_available_terminals(const TerminalSystem& system);

// collect_terminal_icons on the blocking pool; an empty map when the job ends abnormally.
runtime::Task<TerminalIconMap> get_terminal_icons(const TerminalSystem& system);

}  // namespace nolvo::terminals
