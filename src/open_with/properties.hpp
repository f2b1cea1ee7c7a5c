#pragma once
// The shell's properties sheet for one item, or the combined sheet of several items of one folder.

#include <span>
#include <string>
#include <string_view>

#include "src/open_with/context_menu.hpp"

namespace nolvo::open_with {

// Every '/' (and, under Windows, every '\') as '/', trailing '/' removed while more than one
// character is left. Used only to find nested items.
std::string slash_key(PathPolicy policy, std::string_view path);

// The body of open_native_properties.
ShellActionResult open_native_properties(const ShellEnv& env, std::span<const std::string> paths);

// Properties of one path: the profile folder's own item first, then for each candidate form the
// shell-item route and the ID-list route; the last failure is answered.
ShellActionResult open_properties_for_path(const ShellEnv& env, std::string_view path);

// Properties of one shell item: its menu's properties command, else ShellExecuteEx.
ShellActionResult open_shell_item_properties(const ShellEnv& env, const platform::ItemId& item);

// The "properties" verb of `menu`, else the top-level entry whose verb is "properties".
ShellActionResult invoke_properties_menu_command(platform::ContextMenu& menu);

}  // namespace nolvo::open_with
