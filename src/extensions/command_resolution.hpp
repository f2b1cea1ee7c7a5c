#pragma once
// Which program an extension command may start, and the PATH the program sees. Admitted are
// programs inside the extension's folder or the shared binaries folder, custom programs that the
// user allowed the extension in the extensions storage file, and bare names found on PATH.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace nolvo::extensions {

struct ResolvedCommand {
  std::string extension_dir;  // as resolve_extension_dir gives it, not canonical
  std::string program;        // canonical, or the PATH entry joined with the name
  bool uses_system_path = false;  // found by a bare name on PATH, without a folder test
};

// Resolves `command_path` (used as given) for extension `id`. `allowlist_file` is the extensions
// storage file ("user-data/user-extensions.json" in the application data folder); `system_path`
// the inherited PATH, if any. Empty and relative PATH entries are skipped: they would name
// folders relative to this process's working folder.
Result<ResolvedCommand> resolve_extension_command(const Result<std::string>& app_data_dir, std::string_view id,
                                                  std::string_view command_path, const std::string& allowlist_file,
                                                  const std::optional<std::string>& system_path);

// The canonical custom programs that `allowlist_file` allows extension `id`: each "sharedBinaries"
// entry with "source" "custom", `id` in "usedBy" and a non-empty "path", and for an ffmpeg program
// its ffprobe sibling when that exists. Problems are logged and give fewer entries, never an error.
std::vector<std::string> load_custom_binary_allowlist(const std::string& allowlist_file, std::string_view id);

// The trimmed "path" texts of the counting custom entries of a parsed extensions storage file.
std::vector<std::string> custom_binary_paths(const nlohmann::json& storage, std::string_view id);

// PATH for a program that was not found on PATH: the program's folder, every folder directly in
// "{extension_dir}/bin" in listing order, then `system_path` when set and not empty.
std::string build_extension_command_path(std::string_view extension_dir, std::string_view program,
                                         const std::optional<std::string>& system_path);

}  // namespace nolvo::extensions
