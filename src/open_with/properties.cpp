/*
 * Opens the shell's property sheet for a selection of paths. The paths are first checked for
 * existence and, when there are several, for nesting and a common parent; only then is the shell
 * set up. A single path goes through several routes until one succeeds, while several paths are
 * resolved as children of one folder and share one context menu. Both ways use the same menu step,
 * which tries the verb by name before it searches the entries.
 */
#include "src/open_with/properties.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/unicode.hpp"

namespace nolvo::open_with {
namespace {

using platform::ComError;
using platform::ComResult;

// The first top-level entry whose verb is "properties" (ASCII case ignored), invoked.
ComResult<void> invoke_properties_entry(platform::ContextMenu& menu, const platform::PopupMenu& popup) {
  for (const platform::MenuPosition& position : popup.positions) {
    // The menu is asked with an offset from kFirstCommandId, whereas the invoke below takes the
    // full id.
    ComResult<platform::VerbBuffer> buffer = menu.command_string(position.id - kFirstCommandId);
    if (!buffer) continue;
    auto nul = std::find(buffer->begin(), buffer->end(), '\0');
    // Without a NUL the buffer has no known end, and a NUL at the start means an empty verb; both
    // kinds of entry are passed over.
    if (nul == buffer->end() || nul == buffer->begin()) continue;
    std::string verb = unicode::lossy_utf8(std::string_view(buffer->data(), static_cast<size_t>(nul - buffer->begin())));
    if (unicode::ascii_lower(verb) != "properties") continue;
    // The first match decides: if invoking it fails, that error is returned and later entries
    // aren't tried.
    return invoke_menu_command_id(menu, position.id);
  }
  return std::unexpected(ComError{platform::hresult::kFail, "Properties command not found"});
}

}  // namespace

std::string slash_key(PathPolicy policy, std::string_view path) {
  std::string key(path);
  // Under the other policy a backslash is an ordinary character of a name and stays, so /d/a\b//
  // becomes /d/a\b.
  if (policy == PathPolicy::Windows) std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

ShellActionResult invoke_properties_menu_command(platform::ContextMenu& menu) {
  // The menu must be filled before a verb can be invoked, and the entries it yields are what the
  // fallback searches.
  Result<platform::PopupMenu> popup = populate_shell_menu(menu);
  if (!popup) return ShellActionResult::failed(std::move(popup.error().message));
  if (invoke_menu_verb(menu, "properties")) return ShellActionResult::ok();
  ComResult<void> invoked = invoke_properties_entry(menu, *popup);
  if (!invoked) {
    return ShellActionResult::failed(fmt::format("Failed to invoke properties command: {}", invoked.error().cause()));
  }
  return ShellActionResult::ok();
}

ShellActionResult open_shell_item_properties(const ShellEnv& env, const platform::ItemId& item) {
  ComResult<std::unique_ptr<platform::ContextMenu>> menu = env.shell.menus.context_menu(std::span(&item, 1));
  if (!menu) return ShellActionResult::failed(fmt::format("Failed to bind properties handler: {}", menu.error().cause()));
  // Failing to get a menu has already ended the call above. Only a menu that can't open the sheet
  // leads on to show_properties, and the menu's own error is then dropped.
  if (invoke_properties_menu_command(**menu).success) return ShellActionResult::ok();
  ComResult<void> shown = env.shell.menus.show_properties(item);
  if (!shown) {
    return ShellActionResult::failed(
        fmt::format("Failed to invoke properties via shell execute: {}", shown.error().cause()));
  }
  return ShellActionResult::ok();
}

ShellActionResult open_properties_for_path(const ShellEnv& env, std::string_view path) {
  if (is_user_profile_path(env.policy, path, env.shell.names)) {
    // A failure on this route leaves no trace in the answer: the path goes on to its candidate
    // forms like any other.
    if (ComResult<platform::ItemId> profile = env.shell.names.profile_item()) {
      if (open_shell_item_properties(env, *profile).success) return ShellActionResult::ok();
    }
  }
  std::optional<std::string> last_error;
  for (const std::string& candidate : shell_path_candidates(env.policy, path)) {
    Result<platform::ItemId> item = create_shell_item(env.policy, candidate, env.shell.names);
    ShellActionResult shown =
        item ? open_shell_item_properties(env, *item) : ShellActionResult::failed(std::move(item.error().message));
    if (shown.success) return shown;
    last_error = std::move(shown.error);

    Result<platform::ItemId> id = path_to_id_list(env.policy, candidate, env.shell.names);
    // A failure to build the ID list or its menu keeps the error of the shell-item route; only a
    // failed invoke below replaces it.
    if (!id) continue;
    Result<ShellContextMenu> menu = context_menu_for_id_list(std::move(*id), env.shell.menus);
    if (!menu) continue;
    ShellActionResult invoked = invoke_properties_menu_command(*menu->menu);
    if (invoked.success) return invoked;
    last_error = std::move(invoked.error);
  }
  return ShellActionResult{false, std::move(last_error)};
}

ShellActionResult open_native_properties(const ShellEnv& env, std::span<const std::string> paths) {
  using R = ShellActionResult;
  if (paths.empty()) return R::failed("No paths provided");
  for (const std::string& path : paths) {
    if (!path_exists(path)) return R::failed(fmt::format("Path not found: {}", path));
  }
  if (paths.size() == 1) {
    platform::ShellApartment apartment(env.shell.names);
    return open_properties_for_path(env, paths.front());
  }

  std::vector<std::string> keys;
  for (const std::string& path : paths) keys.push_back(slash_key(env.policy, path));
  for (size_t a = 0; a < keys.size(); ++a) {
    for (size_t b = 0; b < keys.size(); ++b) {
      // The '/' after the prefix tells nesting from a shared beginning: /d/a holds /d/a/b but not
      // /d/ab. Equal keys are let through, since keys[b] must be longer, which also keeps the
      // index inside it.
      if (a != b && keys[b].size() > keys[a].size() && keys[b].starts_with(keys[a]) && keys[b][keys[a].size()] == '/') {
        return R::failed("Cannot open combined properties for nested items");
      }
    }
  }
  // Asked before the apartment exists, so a selection such as "/" given twice is refused without
  // touching the shell.
  if (Result<std::string> parent = common_parent_folder(env.policy, paths); !parent) {
    return R::failed(std::move(parent.error().message));
  }

  platform::ShellApartment apartment(env.shell.names);
  Result<std::string> common = common_parent_folder(env.policy, paths);
  if (!common) return R::failed(std::move(common.error().message));
  std::string parent = to_backslash_path(env.policy, *common);
  if (!path_exists(parent)) return R::failed(fmt::format("Path not found: {}", parent));
  for (const std::string& path : paths) {
    std::string backslashed = to_backslash_path(env.policy, path);
    if (!path_exists(backslashed)) return R::failed(fmt::format("Path not found: {}", backslashed));
    std::optional<std::string> own_parent = parent_of_path(env.policy, backslashed);
    // Each item must lie directly in the one folder: /d/x.txt and /d/e/y.txt have different
    // parents and are refused.
    if (!own_parent || !same_folder(env.policy, *own_parent, parent)) {
      return R::failed("Selected items must be in the same folder for combined properties");
    }
  }
  Result<BindContext> context = create_shell_bind_context();
  if (!context) return R::failed(std::move(context.error().message));
  Result<platform::ItemId> folder = create_shell_item(env.policy, parent, env.shell.names);
  if (!folder) return R::failed(std::move(folder.error().message));

  std::vector<platform::ItemId> children;
  for (const std::string& path : paths) {
    std::string backslashed = to_backslash_path(env.policy, path);
    platform::PathParts parts = platform::split_path(env.policy, backslashed);
    if (parts.parts.empty()) return R::failed(fmt::format("Path has no file name: {}", backslashed));
    std::string name(parts.parts.back());
    // Names are resolved relative to the folder, in the order given and with duplicates kept, so
    // a, ab, a gives three children.
    ComResult<platform::ItemId> child = env.shell.menus.parse_child(*folder, name);
    if (!child) {
      return R::failed(fmt::format("Failed to resolve '{}' in parent folder: {}", name, child.error().cause()));
    }
    children.push_back(std::move(*child));
  }
  ComResult<std::unique_ptr<platform::ContextMenu>> menu = env.shell.menus.context_menu(children);
  if (!menu) return R::failed(fmt::format("Failed to get context menu: {}", menu.error().cause()));
  return invoke_properties_menu_command(**menu);
}

}  // namespace nolvo::open_with
