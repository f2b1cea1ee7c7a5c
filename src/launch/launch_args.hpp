#pragma once
// The launch arguments: shell locations meaning This PC are absorbed, other shell locations are
// handed to Explorer, everything else goes to the interface.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace nolvo::launch {

inline constexpr std::string_view kAutostartFlag = "--nolvo-autostart";

struct LaunchAnalysis {
  std::vector<std::string> kept;       // program path first
  std::vector<std::string> delegated;  // shell locations for Explorer, unchanged
  bool absorbed = false;               // a This PC location was dropped
};

struct LaunchContext {
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::string> executableDir;
  bool hadAbsorbedShellPaths = false;
  bool hadDelegatedShellPaths = false;
};

OrderedJson to_json(const LaunchContext& context);

LaunchAnalysis parse_launch_args(const std::vector<std::string>& args);

// Starts "explorer.exe" with each location as its single argument; failures are not reported.
void delegate_shell_paths_to_explorer(const std::vector<std::string>& delegated);

// `cwd` nothing: the process's current folder.
LaunchContext build_launch_context(std::vector<std::string> kept, std::optional<std::string> cwd, bool absorbed,
                                   bool delegated);

// The process's own arguments, program path first; set once by start-up.
void set_process_args(std::vector<std::string> args);
const std::vector<std::string>& process_args();

// The context of this process's own start (shell locations are not handed over again).
LaunchContext get_launch_context();

}  // namespace nolvo::launch
