/*
 * Reads an item's shell menu into a plain tree and runs commands from it. Listing and invoking
 * share the same path: check that the item exists, turn the path into an ID list, get its menu
 * object, then fill a popup menu with identifiers. No menu is kept between calls, so invoking
 * builds it anew and relies on the identifier or verb from an earlier listing still fitting.
 * Invoking tries several routes in turn, and a failure report joins the causes of those tried.
 */
#include "src/open_with/context_menu.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/open_with/icon_utils.hpp"
#include "src/open_with/properties.hpp"

namespace nolvo::open_with {
namespace {

using platform::ComError;
using platform::ComResult;

// 65536 minus the first identifier, 1, is 65535, the largest offset that fits the 16-bit argument
// of invoke.
constexpr uint32_t kLargestCommandId = 65536;  // offsets beyond 0xFFFF would read as verb pointers

// Entries must be lower case, because verbs are lowered before they are looked up here.
constexpr std::array<std::string_view, 8> kHiddenVerbs = {"cut",    "copy",   "link",       "paste",
                                                           "delete", "rename", "properties", "pintostartscreen"};

// The text GetMenuItemInfoW leaves in its 256-unit buffer: at most 255 units, up to a NUL.
std::u16string_view menu_text(const platform::MenuPosition& position) {
  std::u16string_view text = position.text;
  text = text.substr(0, platform::kMenuTextUnits - 1);
  return text.substr(0, text.find(u'\0'));
}

std::optional<std::string> icon_of(const platform::MenuPosition& position) {
  return position.bitmap ? bitmap_to_png_data_url(*position.bitmap) : std::nullopt;
}

}  // namespace

ShellEnv shared_shell_env() { return ShellEnv{platform::shell_backend(), PathPolicy::Posix}; }

// Absent values are written as null, not left out, so each item has the same five keys at every
// depth.
OrderedJson to_json(const ContextMenuItem& item) {
  OrderedJson out;
  out["id"] = item.id;
  out["name"] = item.name;
  out["verb"] = item.verb ? OrderedJson(*item.verb) : OrderedJson(nullptr);
  out["icon"] = item.icon ? OrderedJson(*item.icon) : OrderedJson(nullptr);
  if (item.children) {
    OrderedJson children = OrderedJson::array();
    for (const ContextMenuItem& child : *item.children) children.push_back(to_json(child));
    out["children"] = std::move(children);
  } else {
    out["children"] = nullptr;
  }
  return out;
}

OrderedJson to_json(const ContextMenuResult& result) {
  OrderedJson out;
  out["success"] = result.success;
  OrderedJson items = OrderedJson::array();
  for (const ContextMenuItem& item : result.items) items.push_back(to_json(item));
  out["items"] = std::move(items);
  out["error"] = result.error ? OrderedJson(*result.error) : OrderedJson(nullptr);
  return out;
}

OrderedJson to_json(const ShellActionResult& result) {
  OrderedJson out;
  out["success"] = result.success;
  out["error"] = result.error ? OrderedJson(*result.error) : OrderedJson(nullptr);
  return out;
}

bool path_exists(std::string_view path) { return platform::fs().metadata(path, platform::Follow::kYes).has_value(); }

Result<ShellContextMenu> create_shell_context_menu(const ShellEnv& env, std::string_view path) {
  std::vector<std::string> candidates = shell_path_candidates(env.policy, path);
  if (candidates.empty()) return fail("No paths provided");
  // Only a placeholder: the candidate list is not empty here, so the loop replaces it at least
  // once.
  Result<platform::ItemId> id = fail("");
  for (const std::string& candidate : candidates) {
    id = path_to_id_list(env.policy, candidate, env.shell.names);
    // The first candidate with an ID list settles the result. If its menu cannot be made, that
    // error is returned and no further candidate is tried.
    if (id) return context_menu_for_id_list(std::move(*id), env.shell.menus);
  }
  // Reached only when all candidates failed; the error is that of the last one.
  return std::unexpected(id.error());
}

Result<platform::PopupMenu> populate_shell_menu(platform::ContextMenu& menu) {
  ComResult<platform::PopupMenu> popup = menu.query(kFirstCommandId, kLastCommandId);
  if (!popup) return fail("Failed to query context menu");
  return std::move(*popup);
}

std::vector<ContextMenuItem> collect_shell_menu_items(platform::ContextMenu& menu, const platform::PopupMenu& popup) {
  std::vector<ContextMenuItem> items;
  for (const platform::MenuPosition& position : popup.positions) {
    std::u16string_view text = menu_text(position);
    if (text.empty()) continue;
    std::string name = unicode::utf16_to_utf8(text);
    // Removes each "&", doubled ones too: "&Open with" becomes "Open with" and "R&&D" becomes
    // "RD". A text of only "&" ends up empty and is skipped.
    std::erase(name, '&');
    if (name.empty()) continue;
    std::string lower = unicode::to_lower(name);
    // These two are recognised by their English text, after mnemonics are gone and in any case,
    // whatever verb they carry.
    if (lower == "pin to quick access" || lower == "unpin from quick access") continue;
    if (!position.submenu) {
      std::optional<std::string> verb;
      // The handler counts from 0, so identifier 1 asks for offset 0. A failed call just leaves
      // the entry without a verb.
      if (ComResult<platform::VerbBuffer> buffer = menu.command_string(position.id - kFirstCommandId)) {
        auto nul = std::find(buffer->begin(), buffer->end(), '\0');
        // A buffer with no terminator, or one that starts with it, counts as no verb.
        if (nul != buffer->end() && nul != buffer->begin()) {
          verb = unicode::lossy_utf8(std::string_view(buffer->data(), static_cast<size_t>(nul - buffer->begin())));
        }
      }
      // An entry without a verb cannot be hidden here and stays in the list.
      if (verb && std::ranges::find(kHiddenVerbs, unicode::to_lower(*verb)) != kHiddenVerbs.end()) continue;
      items.push_back({position.id, std::move(name), std::move(verb), icon_of(position), std::nullopt});
    } else {
      std::vector<ContextMenuItem> children = collect_shell_menu_items(menu, *position.submenu);
      // Filtering runs on the children first, so a submenu whose entries were all dropped
      // disappears with them.
      if (children.empty()) continue;
      items.push_back({0, std::move(name), std::nullopt, icon_of(position), std::move(children)});
    }
  }
  return items;
}

ContextMenuResult build_shell_context_menu(const ShellEnv& env, std::string_view path) {
  // Declared first so that it is destroyed last, after the menu and popup made below.
  platform::ShellApartment apartment(env.shell.names);
  auto failed = [](std::string error) { return ContextMenuResult{false, {}, std::move(error)}; };
  if (!path_exists(path)) return failed(fmt::format("Path not found: {}", path));
  Result<ShellContextMenu> menu = create_shell_context_menu(env, path);
  if (!menu) return failed(std::move(menu.error().message));
  Result<platform::PopupMenu> popup = populate_shell_menu(*menu->menu);
  if (!popup) return failed(std::move(popup.error().message));
  return ContextMenuResult{true, collect_shell_menu_items(*menu->menu, *popup), std::nullopt};
}

ComResult<void> invoke_menu_verb(platform::ContextMenu& menu, std::string_view verb) {
  // A narrow verb ends at its first NUL, so the part behind it would be lost and another command
  // could run.
  if (verb.find('\0') != std::string_view::npos) {
    return std::unexpected(ComError{platform::hresult::kInvalidArg, "Invalid command verb"});
  }
  return menu.invoke_verb(verb);
}

ComResult<void> invoke_menu_command_id(platform::ContextMenu& menu, uint32_t command_id) {
  // Checked before the cast below: 70000 would otherwise become offset 69999, which wraps to 4463
  // in 16 bits. Identifiers above kLastCommandId but within the limit are still passed on.
  if (command_id < kFirstCommandId || command_id > kLargestCommandId) {
    return std::unexpected(ComError{platform::hresult::kInvalidArg, "Invalid command id"});
  }
  return menu.invoke(static_cast<uint16_t>(command_id - kFirstCommandId));
}

Result<void> shell_execute_verb(const ShellEnv& env, std::string_view path, std::string_view verb) {
  platform::ShellExecuteRequest request{std::string(verb), normalize_shell_path(env.policy, path), {}, {}};
  ComResult<void> run = env.shell.names.shell_execute(request);
  if (!run) return fail(fmt::format("Failed to invoke shell verb '{}': {}", verb, run.error().cause()));
  return {};
}

ShellActionResult invoke_shell_menu_command(const ShellEnv& env, std::string_view path, uint32_t command_id,
                                            const std::optional<std::string>& verb) {
  if (!path_exists(path)) return ShellActionResult::failed(fmt::format("Path not found: {}", path));
  platform::ShellApartment apartment(env.shell.names);
  Result<ShellContextMenu> menu = create_shell_context_menu(env, path);
  if (!menu) return ShellActionResult::failed(std::move(menu.error().message));
  Result<platform::PopupMenu> popup = populate_shell_menu(*menu->menu);
  if (!popup) return ShellActionResult::failed(std::move(popup.error().message));

  ComResult<void> first;
  // A non-zero identifier takes precedence, and the verb is then kept for the later attempts.
  if (command_id != 0) {
    first = invoke_menu_command_id(*menu->menu, command_id);
  } else if (verb) {
    first = invoke_menu_verb(*menu->menu, *verb);
  } else {
    first = std::unexpected(ComError{platform::hresult::kInvalidArg, "Invalid command id"});
  }
  if (first) return ShellActionResult::ok();
  // Without a verb there is nothing else to try, so only the first cause is reported.
  if (!verb) return ShellActionResult::failed(fmt::format("Failed to invoke command: {}", first.error().cause()));

  // Reached only after the menu itself failed to run the verb. The comparison is exact, so
  // "Properties" does not take this route.
  if (command_id == 0 && *verb == "properties") return open_properties_for_path(env, path);
  ComResult<void> second = invoke_menu_verb(*menu->menu, *verb);
  if (second) return ShellActionResult::ok();
  Result<void> fallback = shell_execute_verb(env, path, *verb);
  if (fallback) return ShellActionResult::ok();
  // All three causes are joined, since each route can fail for a different reason.
  return ShellActionResult::failed(
      fmt::format("Failed to invoke command: {}; verb invoke failed: {}; fallback failed: {}", first.error().cause(),
                  second.error().cause(), fallback.error().message));
}

}  // namespace nolvo::open_with
