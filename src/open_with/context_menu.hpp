#pragma once
// The shell's classic context menu of one item: listed as a tree of entries, and its commands
// run by identifier or verb. Also the result records of the other shell commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "platform/shell_menus.hpp"
#include "src/open_with/internal/shell_paths.hpp"

namespace nolvo::open_with {

// The shell layer and path rules the shell commands run on.
struct ShellEnv {
  platform::ShellBackend shell;
  PathPolicy policy = PathPolicy::Posix;
};

// The shared shell layer (platform::shell_backend()) under the POSIX policy.
ShellEnv shared_shell_env();

struct ContextMenuItem {
  uint32_t id = 0;  // 0 for a submenu
  std::string name;
  std::optional<std::string> verb;
  std::optional<std::string> icon;  // PNG data URL
  std::optional<std::vector<ContextMenuItem>> children;  // never empty when present

  friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

struct ContextMenuResult {
  bool success = false;
  std::vector<ContextMenuItem> items;
  std::optional<std::string> error;
};

struct ShellActionResult {
  bool success = false;
  std::optional<std::string> error;

  static ShellActionResult ok() { return {true, std::nullopt}; }
  static ShellActionResult failed(std::string error) { return {false, std::move(error)}; }
};

nlohmann::ordered_json to_json(const ContextMenuItem& item);
nlohmann::ordered_json to_json(const ContextMenuResult& result);
nlohmann::ordered_json to_json(const ShellActionResult& result);

// Identifiers of a populated menu run from 1 to this; identifier minus 1 is the offset.
inline constexpr uint32_t kFirstCommandId = 1;
inline constexpr uint32_t kLastCommandId = 0x7FFF;

// The menu object of one path: the first candidate form that yields an ID list decides.
Result<ShellContextMenu> create_shell_context_menu(const ShellEnv& env, std::string_view path);

// QueryContextMenu with identifiers 1 to 0x7FFF; "Failed to query context menu" on failure.
Result<platform::PopupMenu> populate_shell_menu(platform::ContextMenu& menu);

// The entries of `popup` (recursively): text without '&', verbs of cut, copy, link, paste,
// delete, rename, properties and pintostartscreen and the quick-access pinning entries left
// out, submenus without entries left out.
std::vector<ContextMenuItem> collect_shell_menu_items(platform::ContextMenu& menu, const platform::PopupMenu& popup);

// The body of get_shell_context_menu.
ContextMenuResult build_shell_context_menu(const ShellEnv& env, std::string_view path);

// InvokeCommand with a narrow verb; "Invalid command verb" (E_INVALIDARG) for a verb with a NUL.
platform::ComResult<void> invoke_menu_verb(platform::ContextMenu& menu, std::string_view verb);

// InvokeCommand with the offset of `command_id`; identifiers 0 and above 65536 never reach the
// handler ("Invalid command id", E_INVALIDARG).
platform::ComResult<void> invoke_menu_command_id(platform::ContextMenu& menu, uint32_t command_id);

// ShellExecuteEx of `verb` on the normalized path; "Failed to invoke shell verb '{}': {}".
Result<void> shell_execute_verb(const ShellEnv& env, std::string_view path, std::string_view verb);

// The body of invoke_shell_context_menu_item: the identifier, then the verb, then ShellExecuteEx.
ShellActionResult invoke_shell_menu_command(const ShellEnv& env, std::string_view path, uint32_t command_id,
                                            const std::optional<std::string>& verb);

// Whether `path` exists (links followed).
bool path_exists(std::string_view path);

}  // namespace nolvo::open_with
