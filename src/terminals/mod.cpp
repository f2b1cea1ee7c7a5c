/*
 * Puts the terminal work on the blocking pool and shapes the outcome into replies. Each command is
 * a coroutine that packs its arguments into a job object, awaits run_blocking on it and reads the
 * outcome. An outcome without a value means that the job ended abnormally, for instance by
 * throwing, and becomes the command's own failure reply. The jobs own their strings but only point
 * at the TerminalSystem, which must stay alive until the task is done.
 */
#include "src/terminals/mod.hpp"

#include "runtime/run_blocking.hpp"
#include "src/terminals/internal/icons.hpp"
#include "src/terminals/internal/launch.hpp"
#include "src/terminals/internal/windows.hpp"

namespace nolvo::terminals {
namespace {

struct DetectJob {
  const TerminalSystem* system;
  std::vector<TerminalInfo> operator()() const { return detect_terminals(*system); }
};

struct IconsJob {
  const TerminalSystem* system;
  TerminalIconMap operator()() const { return collect_terminal_icons(*system); }
};

// Takes no TerminalSystem, so the folder check does not go through its functions, even when they
// are fakes.
struct DirectoryCheckJob {
  std::string directory;
  bool operator()() const { return is_existing_directory(directory); }
};

// Holds its own strings because the work runs apart from the coroutine that made the job.
struct LaunchJob {
  const TerminalSystem* system;
  std::string directory;
  std::string terminal_id;
  bool as_admin;
  TerminalLaunchResult operator()() const { return launch_terminal(*system, directory, terminal_id, as_admin); }
};

struct CustomLaunchJob {
  const TerminalSystem* system;
  std::string directory;
  std::string program;
  std::vector<std::string> args;
  bool as_admin;
  TerminalLaunchResult operator()() const {
    return launch_custom_terminal(*system, directory, program, args, as_admin);
  }
};

struct ValidateJob {
  const TerminalSystem* system;
  std::string program;
  bool operator()() const { return find_program_on_path(*system, program); }
};

// Without a code the errorCode key is left out of the JSON. For example, "blocking job failed: no
// spawn" gives "Failed to open terminal: blocking job failed: no spawn".
TerminalLaunchResult open_failed(const std::string& runtime_text) {
  return {false, "Failed to open terminal: " + runtime_text, false, std::nullopt};
}

}  // namespace

runtime::Task<TerminalListResult> get_available_terminals(const TerminalSystem& system) {
  DetectJob job{&system};
  auto outcome = co_await runtime::run_blocking(job);
  if (!outcome) co_return TerminalListResult{false, {}, "Failed to detect terminals: " + outcome.error().message};
  co_return TerminalListResult{true, std::move(*outcome), std::nullopt};
}

runtime::Task<TerminalIconMap> get_terminal_icons(const TerminalSystem& system) {
  IconsJob job{&system};
  auto outcome = co_await runtime::run_blocking(job);
  // The map has no room for an error text, so to the caller a failed job looks the same as having
  // no icons.
  if (!outcome) co_return TerminalIconMap();
  co_return std::move(*outcome);
}

runtime::Task<TerminalLaunchResult> open_terminal(const TerminalSystem& system, std::string directory,
                                                  std::string terminal_id, bool as_admin) {
  // Copies `directory` instead of moving it, since the error text and the launch job below still
  // need it.
  DirectoryCheckJob check{directory};
  auto exists = co_await runtime::run_blocking(std::move(check));
  // The outcome is tested before it is read, as a check that ended abnormally holds no bool.
  if (!exists || !*exists) co_return TerminalLaunchResult{false, "Directory not found: " + directory, false, std::nullopt};
  // `directory` and `terminal_id` are moved from here on, so later replies must not use them.
  LaunchJob job{&system, std::move(directory), std::move(terminal_id), as_admin};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return open_failed(outcome.error().message);
  co_return std::move(*outcome);
}

runtime::Task<TerminalLaunchResult> open_custom_terminal(const TerminalSystem& system, std::string directory,
                                                         std::string program, std::vector<std::string> args,
                                                         bool as_admin) {
  // There is no folder check first, unlike in open_terminal; launch_custom_terminal gets the
  // directory as given.
  CustomLaunchJob job{&system, std::move(directory), std::move(program), std::move(args), as_admin};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return open_failed(outcome.error().message);
  co_return std::move(*outcome);
}

runtime::Task<bool> validate_custom_terminal_program(const TerminalSystem& system, std::string program) {
  ValidateJob job{&system, std::move(program)};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  // Both halves are needed: `outcome` alone is also true for a lookup that ran and found nothing.
  co_return outcome && *outcome;
}

}  // namespace nolvo::terminals
