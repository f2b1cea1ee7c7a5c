#pragma once
// Extension commands as processes: background tasks whose output lines and end reach the
// interface as events, tracked in three process-wide maps (task, process id, owner) so that one
// task or all tasks of an extension can be stopped, and the blocking runner.
//
// Every background task runs in a process group of its own; stopping it kills the whole group.
// Its waiter sees the end without reaping, clears the maps, then reaps, so a stop never signals a
// recycled process id. The completion event comes after both output streams ended (or at most
// `reader_grace` after the exit, when a descendant keeps a pipe open) and carries all output.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "src/extensions/records.hpp"

namespace nolvo::extensions {

using CommandEventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

struct ExtensionCommand {
  std::string extension_id;
  std::string program;  // the program file, as resolve_extension_command found it
  std::vector<std::string> args;
  std::string path_value;  // PATH of the child
};

struct CommandTaskTiming {
  std::chrono::milliseconds reader_grace{2000};
};

// Starts `command` as a background task and answers its id "ext-cmd-{ms}-{n}". Progress events
// ("extension-command-progress") and the completion event ("extension-command-complete") go to
// `sink` from the task's own threads. Fails with "Command execution failed: {}".
Result<std::string> start_extension_task(const ExtensionCommand& command, CommandEventSink sink,
                                         const CommandTaskTiming& timing = {});

// Stops one task. With `caller`, the task must be known and owned by it ("Access denied: command
// task not found", "Access denied: caller extension does not match target extension"); without
// one, an unknown task is no error.
Result<void> cancel_extension_command(std::string_view task_id, const std::optional<std::string>& caller);

// Stops every task of the extension `id`; never fails.
void stop_extension_commands(std::string_view id);

// Kills the process group `group` (a task's whole process tree); false when nothing was signalled.
bool terminate_process_tree(int64_t group);

// Runs `command` to its end with standard input on the null device, both outputs read together;
// no time-out and no size limit. The exit code is -1 for a signal; both outputs are lossy UTF-8.
// Fails with "Command execution failed: {}".
Result<ExtensionCommandOutput> run_extension_program(const ExtensionCommand& command);

}  // namespace nolvo::extensions
