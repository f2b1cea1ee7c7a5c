/*
 * Builds the command lines that point the folder verbs at a launcher, writes them to the registry
 * and compares them with what is there. Paths start from LOCALAPPDATA, so without it the functions
 * that take a launcher kind fail before they touch the registry. Writing and checking walk the
 * same key list by index, while the expected key trees are built in memory from the registry
 * roots. Nothing is cached between calls.
 */
#include "src/default_file_manager/verb_ownership.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "src/default_file_manager/internal/registry_keys.hpp"

namespace nolvo::default_file_manager {
namespace {

// The values of a command key that is owned: the command as the default value and an empty
// DelegateExecute, a pair that registry_command_matches accepts.
std::vector<RegistryValueSnapshot> command_values(std::string_view command) {
  return {string_value_snapshot("", command), string_value_snapshot("DelegateExecute", "")};
}

// The chain of keys from `root` down to `leaf_path`, each holding only the next.
RegistryKeySnapshot chain(std::string_view root, std::vector<std::string_view> below, std::string_view command) {
  // Each path extends the one before it: root R with shell, opennewwindow, command gives R,
  // R\shell, R\shell\opennewwindow and R\shell\opennewwindow\command.
  std::vector<std::string> paths{std::string(root)};
  for (std::string_view part : below) paths.push_back(fmt::format("{}\\{}", paths.back(), part));
  RegistryKeySnapshot key{paths.back(), true, command_values(command), {}};
  // Wraps the leaf outwards, parent by parent, so the values stay on the leaf alone. The loop ends
  // at i = 1 because it reads paths[i - 1], and the root then holds the rest.
  for (size_t i = paths.size() - 1; i > 0; --i) key = RegistryKeySnapshot{paths[i - 1], true, {}, {std::move(key)}};
  return key;
}

}  // namespace

std::optional<std::string> launcher_folder_of(LauncherKind kind) {
  std::optional<std::string> local = platform::get_env("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return fmt::format("{}/{}", *local, kind == LauncherKind::kCurrent ? kLauncherFolderName : kLegacyLauncherFolderName);
}

Result<std::string> launcher_path(LauncherKind kind) {
  std::optional<std::string> folder = launcher_folder_of(kind);
  if (!folder) return fail(std::string(kNoLauncherLocalAppData));
  // The folder comes from the environment and may hold bytes that are not UTF-8; they are replaced
  // here, so the command text is valid UTF-8.
  return unicode::lossy_utf8(fmt::format("{}/{}", *folder, kLauncherExecutableName));
}


std::string open_command_for(std::string_view launcher) { return fmt::format("\"{}\" \"%1\"", launcher); }

std::string new_window_command_for(std::string_view launcher) { return fmt::format("\"{}\"", launcher); }

Result<std::string> launcher_open_command(LauncherKind kind) {
  Result<std::string> path = launcher_path(kind);
  if (!path) return path;
  return open_command_for(*path);
}

Result<std::string> launcher_new_window_command(LauncherKind kind) {
  Result<std::string> path = launcher_path(kind);
  if (!path) return path;
  return new_window_command_for(*path);
}

std::string normalize_command_text(std::string_view text) {
  std::string out(text);
  // Working byte by byte is sound for UTF-8, because the bytes of a multi-byte character never
  // equal an ASCII letter or a slash.
  for (char& c : out) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

Result<void> write_owned_verb_commands(platform::Registry& registry, std::string_view open_command,
                                       std::string_view new_window_command) {
  // Lines up with kVerbCommandKeys by index: "open" and "explore" share one command, and
  // "opennewwindow" takes the one without "%1".
  const std::array<std::string_view, 3> commands = {open_command, open_command, new_window_command};
  for (size_t i = 0; i < kVerbCommandKeys.size(); ++i) {
    if (auto written = write_registry_verbs(registry, kVerbCommandKeys[i], commands[i]); !written) return written;
  }
  return {};
}

Result<bool> registry_command_matches(platform::Registry& registry, std::string_view key, std::string_view expected) {
  auto command = read_hkcu_string_value(registry, key, "");
  if (!command) return std::unexpected(command.error());
  auto delegate = read_hkcu_string_value(registry, key, "DelegateExecute");
  if (!delegate) return std::unexpected(delegate.error());
  // An absent default value counts as empty text, so a missing key does not match a real command.
  // A non-empty DelegateExecute fails the match even when the text agrees, since Windows then
  // calls that handler instead of the command line.
  return normalize_command_text(command->value_or("")) == normalize_command_text(expected) &&
         (!*delegate || (*delegate)->empty());
}

Result<bool> launcher_owns_verbs(platform::Registry& registry, LauncherKind kind) {
  Result<std::string> open = launcher_open_command(kind);
  if (!open) return std::unexpected(open.error());
  Result<std::string> new_window = launcher_new_window_command(kind);
  if (!new_window) return std::unexpected(new_window.error());
  const std::array<const std::string*, 3> commands = {&*open, &*open, &*new_window};
  for (size_t i = 0; i < kVerbCommandKeys.size(); ++i) {
    Result<bool> matches = registry_command_matches(registry, kVerbCommandKeys[i], *commands[i]);
    // A read error and a mismatch both leave here unchanged, so true is reached only after the
    // three keys have matched.
    if (!matches || !*matches) return matches;
  }
  return true;
}

Result<std::vector<RegistryKeySnapshot>> build_owned_registry_keys(LauncherKind kind) {
  Result<std::string> open = launcher_open_command(kind);
  if (!open) return std::unexpected(open.error());
  Result<std::string> new_window = launcher_new_window_command(kind);
  if (!new_window) return std::unexpected(new_window.error());
  // The first two trees are root and command; the third has two more keys between them.
  return std::vector<RegistryKeySnapshot>{
      chain(kRegistryRoots[0], {"command"}, *open),
      chain(kRegistryRoots[1], {"command"}, *open),
      chain(kRegistryRoots[2], {"shell", "opennewwindow", "command"}, *new_window),
  };
}

}  // namespace nolvo::default_file_manager
