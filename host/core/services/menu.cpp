/*
 * Keeps menus as trees of shared nodes that the interface edits by command and names by resource
 * id. Handlers look a node up in the resource table, check its kind where that matters, and change
 * it in place. popup and set_as_window_menu turn the tree into plain MenuItem values for the
 * window system, so a later edit reaches it only through another such call. Creating a node also
 * records its id text in MenuIds, which menu_activated consults to decide whether an activation
 * becomes a "menu-event".
 */
#include "host/core/services/menu.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "host/core/app.hpp"
#include "host/core/services/shapes.hpp"
#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {
namespace menu_service {

// Bounds the recursion of add_items, holds and find_id, so that a deep tree cannot exhaust the
// stack.
constexpr size_t kMaxDepth = 16;

// The ids of the items the interface made.
struct MenuIds {
  std::mutex mutex;
  // std::less<> lets menu_activated search with a string_view without building a string. Ids are
  // only added here, so an item still on screen is recognized after its resource is closed; nodes
  // that share an id share one entry.
  std::set<std::string, std::less<>> ids;
};

constexpr std::array<std::string_view, 6> kKinds{"Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"};
constexpr std::array<std::string_view, 14> kPredefined{"Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo",
                                                       "Minimize", "Maximize", "Fullscreen", "Hide", "CloseWindow",
                                                       "Quit", "About"};

// Appends the children of `menu` in order, recursing into submenus; `menu` itself gets no entry,
// and `depth` is 0 for the outermost call.
void add_items(std::vector<MenuItem>& out, const MenuNode& menu, size_t depth) {
  for (const auto& child : menu.children) {
    MenuItem item;
    if (child->kind == "Predefined" && child->predefined == "Separator") {
      // A separator carries nothing but this flag; its id and text stay behind.
      item.separator = true;
      out.push_back(std::move(item));
      continue;
    }
    // The predefined name has no field of its own in the result; by default the id carries it, as
    // in "predefined-Copy".
    item.id = child->id;
    item.text = child->text;
    item.enabled = child->enabled;
    item.checkable = child->kind == "Check";
    item.checked = child->checked;
    item.accelerator = child->accelerator;
    // A submenu met at depth 16 is still listed, but without its items.
    if (child->kind == "Submenu" && depth < kMaxDepth) add_items(item.items, *child, depth + 1);
    out.push_back(std::move(item));
  }
}

bool has_children(const MenuNode& node) { return node.kind == "Menu" || node.kind == "Submenu"; }

// Whether `node` is `target` or holds it, at any depth.
bool holds(const MenuNode& node, const MenuNode* target, size_t depth = 0) {
  // Compares addresses, not ids, because different nodes may carry the same id text.
  if (&node == target) return true;
  // Even a leaf 16 levels below the starting node gives true, so an accepted item has at most 15
  // levels beneath it.
  if (depth >= kMaxDepth) return true;  // too deep counts as a cycle
  for (const auto& child : node.children) {
    if (holds(*child, target, depth + 1)) return true;
  }
  return false;
}

// The node must have been through add_node, or "rid" is still 0.
OrderedJson node_json(const MenuNode& node) {
  return OrderedJson{{"rid", node.rid}, {"id", node.id}, {"kind", node.kind}, {"text", node.text}};
}

// `key` lets a command that names two nodes, such as remove, read the second one; an id that
// belongs to another kind of resource fails like an unknown one.
Result<std::shared_ptr<MenuNode>> node_arg(const Call& call, const Args& args, std::string_view key = "rid") {
  auto rid = args.whole(key);
  return lookup<MenuNode>(call.app, rid);
}

Result<std::shared_ptr<MenuNode>> container_arg(const Call& call, const Args& args) {
  auto node = must(node_arg(call, args));
  if (!has_children(*node)) return fail("menu item " + node->id + " has no items");
  return node;
}

// The items named by `items` (resource ids), each allowed inside `into`.
Result<std::vector<std::shared_ptr<MenuNode>>> items_arg(const Call& call, const Args& args, const MenuNode& into) {
  const OrderedJson* list = args.find("items");
  if (!list) return args.error("items", "command " + std::string(call.command) + " missing required key items");
  if (!list->is_array()) return args.error("items", "invalid type: expected an array of resource ids");
  // One bad entry fails the whole list, so callers never insert part of it.
  std::vector<std::shared_ptr<MenuNode>> out;
  for (const auto& v : *list) {
    // The range is checked at 64 bits before narrowing: 4294967297 would otherwise turn into id 1
    // and pick an unrelated resource.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) {
      return args.error("items", "invalid type: expected an array of resource ids");
    }
    auto node = lookup<MenuNode>(call.app, static_cast<uint32_t>(v.get<uint64_t>()));
    if (!node) return forward_error(node);
    if ((*node)->kind == "Menu") return fail("a menu cannot be an item");
    // Refuses `into` itself and any submenu that already contains it. Either would close a ring of
    // shared_ptrs that is never freed and has no end to walk.
    if (holds(**node, &into)) return fail("a submenu cannot hold itself");
    out.push_back(std::move(*node));
  }
  return out;
}

// Makes the node reachable by id and remembers its id text. The table comes first because the
// default id is built from the rid: rid 7 without an id becomes "menu-7".
uint32_t add_node(const Call& call, std::shared_ptr<MenuNode> node) {
  uint32_t rid = resource_table(call.app).add(node);
  node->rid = rid;
  if (node->id.empty()) node->id = "menu-" + std::to_string(rid);
  auto ids = shared_state<MenuIds>(call.app);
  std::lock_guard lock(ids->mutex);
  ids->ids.insert(node->id);
  return rid;
}

// Validates the options before registering the node at the very end, so a refused call leaves no
// half-made menu node in the table.
IpcReply new_node(const Call& call) {
  Args args(call);
  auto kind = args.text("kind");
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) {
    return args.error("kind", "unknown variant, expected one of Menu, Submenu, MenuItem, Check, Icon, Predefined");
  }
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  if (const OrderedJson* options = args.find("options")) {
    if (!options->is_object()) return args.error("options", "invalid type: expected an object");
    IpcMessage inner;
    inner.body = *options;
    // Wraps the options object in a call of its own, so that Args, image_arg and items_arg read
    // its keys just like top-level arguments, with the same app and grants.
    Call nested{call.app, call.tables, call.grants, inner, call.service, call.command};
    Args o(nested);
    auto id = o.optional_text("id");
    auto text = o.optional_text("text");
    auto accelerator = o.optional_text("accelerator");
    auto enabled = o.flag("enabled", true);
    auto checked = o.flag("checked", false);
    auto item = o.optional_text("item");
    node->id = id.value_or("");
    node->text = text.value_or("");
    node->accelerator = accelerator.value_or("");
    node->enabled = enabled;
    node->checked = checked;
    if (node->kind == "Predefined") {
      // Without "item" a predefined node is a separator, the same default as when "options" is
      // absent altogether.
      node->predefined = item.value_or("Separator");
      if (std::find(kPredefined.begin(), kPredefined.end(), node->predefined) == kPredefined.end()) {
        return o.error("item", "unknown predefined menu item");
      }
      // The name doubles as the label, so "Copy" without a text shows as "Copy".
      if (node->text.empty()) node->text = node->predefined;
    }
    if (node->kind == "Icon" && o.find("icon")) {
      auto icon = must(image_arg(call, o, "icon"));
      node->icon = icon;
    }
    // For kinds without children an "items" option is ignored, not refused.
    if (has_children(*node) && o.find("items")) {
      auto items = must(items_arg(call, o, *node));
      node->children = std::move(items);
    }
  } else if (node->kind == "Predefined") {
    node->predefined = "Separator";
  }
  // Must precede add_node, which would fill an empty id with "menu-N". Unnamed nodes of one
  // predefined kind therefore share an id.
  if (node->kind == "Predefined" && node->id.empty()) node->id = "predefined-" + node->predefined;
  add_node(call, node);
  return node_json(*node);
}

// Shared by append, prepend and insert; an empty `position` means the end.
IpcReply insert_at(const Call& call, std::optional<size_t> position) {
  Args args(call);
  auto menu = must(container_arg(call, args));
  auto items = must(items_arg(call, args, *menu));
  auto& children = menu->children;
  size_t at = position.value_or(children.size());
  // A position equal to the size is accepted and appends.
  if (at > children.size()) return args.error("position", "invalid value: beyond the end of the menu");
  // The block keeps its order: A, B put at 1 into X, Y gives X, A, B, Y. Only pointers are copied,
  // so one node can sit in several menus, and an edit to it shows in each of them.
  children.insert(children.begin() + static_cast<ptrdiff_t>(at), items.begin(), items.end());
  return OrderedJson(nullptr);
}

IpcReply append(const Call& call) { return insert_at(call, std::nullopt); }
IpcReply prepend(const Call& call) { return insert_at(call, 0); }
IpcReply insert(const Call& call) {
  auto position = Args(call).whole("position");
  return insert_at(call, position);
}

IpcReply remove(const Call& call) {
  Args args(call);
  auto menu = must(container_arg(call, args));
  auto item = must(node_arg(call, args, "item"));
  auto& children = menu->children;
  // Matches by pointer and takes out the first occurrence only. The resource table still holds the
  // node, so its rid stays usable and it can be inserted again.
  auto it = std::find(children.begin(), children.end(), item);
  if (it == children.end()) return fail("menu item " + item->id + " is not in the menu");
  children.erase(it);
  return OrderedJson(nullptr);
}

IpcReply remove_at(const Call& call) {
  Args args(call);
  auto menu = must(container_arg(call, args));
  auto position = args.whole("position");
  auto& children = menu->children;
  // Past the end the answer is null, unlike insert, which reports an error for such a position.
  if (position >= children.size()) return OrderedJson(nullptr);
  // The copy keeps the node alive after the erase, since its own rid may already have been closed.
  auto removed = children[position];
  children.erase(children.begin() + position);
  return node_json(*removed);
}

IpcReply items(const Call& call) {
  Args args(call);
  auto menu = must(container_arg(call, args));
  OrderedJson out = OrderedJson::array();
  for (const auto& child : menu->children) out.push_back(node_json(*child));
  return out;
}

// Searches depth first in menu order and returns the first match, never `menu` itself. The pointer
// is borrowed from the tree, so the caller must keep the tree alive while using it.
const MenuNode* find_id(const MenuNode& menu, std::string_view id, size_t depth = 0) {
  for (const auto& child : menu.children) {
    if (child->id == id) return child.get();
    if (depth < kMaxDepth && has_children(*child)) {
      if (const MenuNode* found = find_id(*child, id, depth + 1)) return found;
    }
  }
  return nullptr;
}

// The existing window named by "window", or the calling window when absent.
Result<std::string> target_window(const Call& call, const Args& args) {
  auto window = args.optional_text("window");
  std::string label = window.value_or(call.caller());
  // Checked here so that an unknown label fails before the window system is asked.
  if (!call.app.window(label)) return fail("window " + label + " not found");
  return label;
}

IpcReply get(const Call& call) {
  Args args(call);
  auto menu = must(container_arg(call, args));
  auto id = args.text("id");
  const MenuNode* found = find_id(*menu, id);
  if (!found) return OrderedJson(nullptr);
  return node_json(*found);
}

IpcReply popup(const Call& call) {
  Args args(call);
  auto menu = must(container_arg(call, args));
  auto label = must(target_window(call, args));
  // Stays empty without "at", which leaves the placement to popup_menu.
  std::optional<PhysicalPosition> at;
  if (const OrderedJson* where = args.find("at")) {
    if (!where->is_object() || !(*where)["x"].is_number() || !(*where)["y"].is_number()) {
      return args.error("at", "invalid type: expected {x, y}");
    }
    // Fractions are cut toward zero: 10.9 becomes 10 and -3.5 becomes -3.
    at = PhysicalPosition{static_cast<int32_t>((*where)["x"].get<double>()), static_cast<int32_t>((*where)["y"].get<double>())};
  }
  return answer(call.app.window_system().popup_menu(label, menu_items(*menu), at));
}

IpcReply create_default(const Call& call) {
  // Registers each node it makes, so the interface can later address the default items one by one.
  // Nodes without a predefined name take their "menu-N" id from add_node.
  auto make = [&](std::string kind, std::string text, std::string predefined = {}) {
    auto node = std::make_shared<MenuNode>();
    node->kind = std::move(kind);
    node->text = std::move(text);
    node->predefined = predefined;
    if (!predefined.empty()) node->id = "predefined-" + predefined;
    add_node(call, node);
    return node;
  };
  auto menu = make("Menu", "");
  auto edit = make("Submenu", "Edit");
  for (const char* item : {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"}) {
    edit->children.push_back(make("Predefined", item, item));
  }
  auto window = make("Submenu", "Window");
  for (const char* item : {"Minimize", "Maximize", "Separator", "CloseWindow"}) {
    window->children.push_back(make("Predefined", item, item));
  }
  // Only the outer menu is described in the answer; the interface reaches the two submenus through
  // "items" or "get".
  menu->children = {edit, window};
  return node_json(*menu);
}

IpcReply set_as_window_menu(const Call& call) {
  Args args(call);
  auto menu = must(container_arg(call, args));
  auto label = must(target_window(call, args));
  return answer(call.app.window_system().set_window_menu(label, menu_items(*menu)));
}

// `read` gets the node as const and returns a value that OrderedJson can be built from.
template <class Read>
IpcReply read_item(const Call& call, Read read) {
  Args args(call);
  auto node = must(node_arg(call, args));
  return OrderedJson(read(*node));
}

IpcReply text(const Call& call) { return read_item(call, [](const MenuNode& n) { return n.text; }); }
IpcReply is_enabled(const Call& call) { return read_item(call, [](const MenuNode& n) { return n.enabled; }); }
IpcReply is_checked(const Call& call) {
  Args args(call);
  auto node = must(node_arg(call, args));
  // The kind test is why this does not go through read_item, which would answer false for a plain
  // item.
  if (node->kind != "Check") return fail("menu item " + node->id + " is not a check item");
  return OrderedJson(node->checked);
}

IpcReply set_text(const Call& call) {
  Args args(call);
  auto node = must(node_arg(call, args));
  auto text = args.text("text");
  node->text = std::move(text);
  return OrderedJson(nullptr);
}

IpcReply set_enabled(const Call& call) {
  Args args(call);
  auto node = must(node_arg(call, args));
  // flag falls back to its default when the key is absent, so without this test a call that lacks
  // "enabled" would silently enable the item.
  if (!args.find("enabled")) return args.error("enabled", "command set_enabled missing required key enabled");
  auto enabled = args.flag("enabled", true);
  node->enabled = enabled;
  return OrderedJson(nullptr);
}

IpcReply set_checked(const Call& call) {
  Args args(call);
  auto node = must(node_arg(call, args));
  if (!args.find("checked")) return args.error("checked", "command set_checked missing required key checked");
  auto checked = args.flag("checked", false);
  // Tested after the arguments are read, so a malformed call is reported as such whatever the
  // item's kind.
  if (node->kind != "Check") return fail("menu item " + node->id + " is not a check item");
  node->checked = checked;
  return OrderedJson(nullptr);
}

IpcReply set_accelerator(const Call& call) {
  Args args(call);
  auto node = must(node_arg(call, args));
  auto accelerator = args.optional_text("accelerator");
  // Leaving the argument out clears the accelerator.
  node->accelerator = accelerator.value_or("");
  return OrderedJson(nullptr);
}

IpcReply set_icon(const Call& call) {
  Args args(call);
  auto node = must(node_arg(call, args));
  if (node->kind != "Icon") return fail("menu item " + node->id + " is not an icon item");
  // A call without "icon" removes the present one.
  if (!args.find("icon")) {
    node->icon.reset();
    return OrderedJson(nullptr);
  }
  auto icon = must(image_arg(call, args, "icon"));
  node->icon = icon;
  return OrderedJson(nullptr);
}

// Entries with not_supported keep those names known as commands although no handler here serves
// them.
constexpr std::array kCommands{
    Command{"append", append},
    Command{"create_default", create_default},
    Command{"get", get},
    Command{"insert", insert},
    Command{"is_checked", is_checked},
    Command{"is_enabled", is_enabled},
    Command{"items", items},
    Command{"new", new_node},
    Command{"popup", popup},
    Command{"prepend", prepend},
    Command{"remove", remove},
    Command{"remove_at", remove_at},
    Command{"set_accelerator", set_accelerator},
    Command{"set_as_app_menu", not_supported},
    Command{"set_as_help_menu_for_nsapp", not_supported},
    Command{"set_as_window_menu", set_as_window_menu},
    Command{"set_as_windows_menu_for_nsapp", not_supported},
    Command{"set_checked", set_checked},
    Command{"set_enabled", set_enabled},
    Command{"set_icon", set_icon},
    Command{"set_text", set_text},
    Command{"text", text},
};

}  // namespace menu_service

std::vector<MenuItem> menu_items(const MenuNode& menu) {
  std::vector<MenuItem> out;
  menu_service::add_items(out, menu, 0);
  return out;
}

void menu_activated(const AppHandle& app, std::string_view id) {
  // Uses state, not shared_state: when no node was ever made there is no id to match, and nothing
  // needs creating.
  auto ids = app.state<menu_service::MenuIds>();
  if (!ids) return;
  bool ours = false;
  {
    // The lock ends with this block, before emit; the mutex is not recursive, so a listener that
    // creates a menu item during the event would otherwise deadlock.
    std::lock_guard lock(ids->mutex);
    ours = ids->ids.contains(id);
  }
  if (ours) app.emit("menu-event", OrderedJson{{"id", id}});
}

std::span<const Command> menu_commands() { return menu_service::kCommands; }

}  // namespace nolvo::host::services
