#pragma once
// The folder verbs' command keys: the command lines the launcher gets, writing them, whether a
// launcher owns the verbs, and the exact key trees the integration writes.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/registry.hpp"
#include "src/default_file_manager/launcher_files.hpp"
#include "src/default_file_manager/internal/registry_snapshot.hpp"

namespace nolvo::default_file_manager {

// The command keys of "open", "explore" and "opennewwindow", in this order.
inline constexpr std::array<std::string_view, 3> kVerbCommandKeys = {
    "SOFTWARE\\Classes\\Folder\\shell\\open\\command",
    "SOFTWARE\\Classes\\Folder\\shell\\explore\\command",
    "SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}\\shell\\opennewwindow\\command",
};

// "\"L\" \"%1\"" and "\"L\"" for the launcher at `launcher`.
std::string open_command_for(std::string_view launcher);
std::string new_window_command_for(std::string_view launcher);
// The same for the launcher of `kind`.
Result<std::string> launcher_open_command(LauncherKind kind = LauncherKind::kCurrent);
Result<std::string> launcher_new_window_command(LauncherKind kind = LauncherKind::kCurrent);

// '/' becomes '\' and ASCII upper case becomes lower case; for comparing command lines only.
std::string normalize_command_text(std::string_view text);

// The three command keys in order; the first failure stops and keeps what was written.
Result<void> write_owned_verb_commands(platform::Registry& registry, std::string_view open_command,
                                       std::string_view new_window_command);
// The key's default value matches `expected` once normalized and DelegateExecute is absent or empty.
Result<bool> registry_command_matches(platform::Registry& registry, std::string_view key, std::string_view expected);
// All three command keys hold the commands of the launcher of `kind`.
Result<bool> launcher_owns_verbs(platform::Registry& registry, LauncherKind kind);
// The three trees the integration writes when the roots did not exist before.
Result<std::vector<RegistryKeySnapshot>> build_owned_registry_keys(LauncherKind kind);

}  // namespace nolvo::default_file_manager
