/*
 * Sorts the program's arguments into those kept for the interface, shell locations meaning This
 * PC, and other shell locations. Start-up stores the arguments once; get_launch_context() later
 * parses them again and builds the record that to_json() writes out. Handing locations to Explorer
 * is a separate call, so asking for the context starts nothing.
 */
#include "src/launch/launch_args.hpp"

#include <array>
#include <climits>

#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace nolvo::launch {
namespace {

// All in lower case, because the argument is lowered before it is compared as a whole.
constexpr std::array<std::string_view, 3> kThisPc = {
    "shell:mycomputerfolder",
    "shell:::{20d04fe0-3aea-1069-a2d8-08002b30309d}",
    "::{20d04fe0-3aea-1069-a2d8-08002b30309d}",
};

// The length check makes "shell:" itself the shortest match, so "sh" or "shell" stay ordinary
// arguments.
bool is_shell_location(std::string_view arg) {
  return arg.starts_with("::{") || (arg.size() >= 6 && unicode::ascii_lower(arg.substr(0, 6)) == "shell:");
}

// Built at first use. Access is not locked, so the arguments must be set before other threads read
// them.
std::vector<std::string>& args_cell() {
  static std::vector<std::string> args;
  return args;
}

std::optional<std::string> current_dir() {
  auto dir = platform::current_dir();
  if (!dir) return std::nullopt;
  return unicode::lossy_utf8(*dir);
}

std::optional<std::string> executable_dir() {
  auto exe = platform::current_executable_path();
  if (!exe) return std::nullopt;
  auto slash = exe->rfind('/');
  // A program directly under the root has its slash at position 0, where cutting there would leave
  // an empty text; "/" is given instead.
  if (slash == std::string::npos) return std::nullopt;
  return unicode::lossy_utf8(slash == 0 ? "/" : exe->substr(0, slash));
}

}  // namespace

// Missing folders are written as null rather than left out, so all five keys are present, in this
// order.
OrderedJson to_json(const LaunchContext& c) {
  return OrderedJson{{"args", c.args},
                     {"cwd", c.cwd ? OrderedJson(*c.cwd) : OrderedJson(nullptr)},
                     {"executableDir", c.executableDir ? OrderedJson(*c.executableDir) : OrderedJson(nullptr)},
                     {"hadAbsorbedShellPaths", c.hadAbsorbedShellPaths},
                     {"hadDelegatedShellPaths", c.hadDelegatedShellPaths}};
}

LaunchAnalysis parse_launch_args(const std::vector<std::string>& args) {
  LaunchAnalysis out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The program path at index 0 is kept even if it looks like a shell location.
    if (i == 0 || arg.size() < 3 || !is_shell_location(arg)) {
      out.kept.push_back(arg);
      continue;
    }
    std::string lower = unicode::ascii_lower(arg);
    bool this_pc = false;
    for (auto form : kThisPc) this_pc = this_pc || lower == form;
    if (this_pc) {
      out.absorbed = true;
    } else {
      // The original spelling is passed on, not the lowered copy.
      out.delegated.push_back(arg);
    }
  }
  return out;
}

void delegate_shell_paths_to_explorer(const std::vector<std::string>& delegated) {
  for (const auto& location : delegated) (void)platform::spawn_detached("explorer.exe", {location});
}

LaunchContext build_launch_context(std::vector<std::string> kept, std::optional<std::string> cwd, bool absorbed,
                                   bool delegated) {
  LaunchContext out;
  out.executableDir = executable_dir();
  out.cwd = cwd ? std::move(cwd) : current_dir();
  // Arguments are bytes here; the interface gets text.
  for (auto& arg : kept) arg = unicode::lossy_utf8(arg);
  out.args = std::move(kept);
  out.hadAbsorbedShellPaths = absorbed;
  out.hadDelegatedShellPaths = delegated;
  return out;
}

void set_process_args(std::vector<std::string> args) { args_cell() = std::move(args); }

// The reference shows whatever set_process_args() stored last, and an empty list before that.
const std::vector<std::string>& process_args() { return args_cell(); }

LaunchContext get_launch_context() {
  LaunchAnalysis analysis = parse_launch_args(process_args());
  return build_launch_context(std::move(analysis.kept), std::nullopt, analysis.absorbed, !analysis.delegated.empty());
}

}  // namespace nolvo::launch
