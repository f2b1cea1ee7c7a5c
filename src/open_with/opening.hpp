#pragma once
// Handing an item to another program: its default action, a chosen program or association
// handler, or the system's dialog for choosing one. Each has a second way when the first fails:
// "cmd" or "rundll32.exe" started by name, or the program itself.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/associations.hpp"
#include "platform/shell_namespace.hpp"

namespace nolvo::open_with {

struct OpeningEnv {
  platform::ShellNamespace& shell;
  platform::Associations& associations;
};

// The shared shell layer and the real associations.
OpeningEnv shared_opening_env();

// The body of open_with_default: "explore" for a folder (the folder as working directory), the
// default verb for anything else (its folder); else cmd /C start "" [/D dir] path. Fails with
// "Path not found: {}" or "Failed to open path: {}".
Result<void> open_with_default(const OpeningEnv& env, std::string_view file_path);

// The body of open_native_open_with_dialog: the "openas" verb, else rundll32.exe
// shell32.dll,OpenAs_RunDLL path. Fails with "File not found: {}" or "Failed to open dialog: {}".
Result<void> open_native_open_with_dialog(const OpeningEnv& env, std::string_view file_path);

// The body of open_with_program: without arguments the handler named `program_path` first; then
// the program itself, detached, in the item's folder. Fails with "File not found: {}",
// "Program not found: {}" or "Failed to start program: {}".
Result<void> open_with_program(const OpeningEnv& env, std::string_view file_path, std::string_view program_path,
                               std::span<const std::string> arguments);

// The program's arguments: "\"%1\"" (first) or "%1" replaced by `item` in each argument; `item`
// appended when no argument held a placeholder; `item` alone for no arguments.
std::vector<std::string> program_arguments(std::span<const std::string> arguments, std::string_view item);

// Invokes the first handler of the item's types whose UI name, or else name, equals `program`
// (case-insensitively), recommended handlers first. Fails with "File has no extension",
// "Failed to invoke handler: {}" or "Handler '{}' not found".
Result<void> invoke_assoc_handler(const OpeningEnv& env, std::string_view program, std::string_view item);

}  // namespace nolvo::open_with
