/*
 * Turns a constant list of services and commands into lookup tables, then tests calls against
 * them. check_call is the entry point: it waves through a local page's own commands unless they
 * are gated, and sends other calls to lookup, where the denied table is consulted before the
 * allowed one. The grants it returns are pointers into the tables, and scopes_for follows their
 * scope ids to join the command's patterns with the service's. scope_allows then tests a concrete
 * URL or path against the joined record. The tables must outlive the grants and stay unmodified
 * while these are in use.
 */
#include "config/access_control.hpp"

#include <initializer_list>

#include "config/internal/glob.hpp"

namespace nolvo::config {
namespace {

constexpr std::string_view kPrefix = "plugin:";

// The list only refers to its array of names. That array lives as long as the static kGranted
// entry it initialises, so an object of this type built in a function must not be returned.
struct ServiceCommands {
  std::string_view service;
  std::initializer_list<std::string_view> commands;
};

// The union of the window grant's permissions, by service.
const ServiceCommands kGranted[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"clipboard-manager", {"read_image", "read_text", "write_image", "write_text"}},
    {"dialog", {"open", "save"}},
    {"drag", {"start_drag"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"opener", {"open_path", "open_url"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"system-fonts", {"get_system_fonts"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "set_webview_zoom",
      "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "center", "close", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_focus",
      "set_fullscreen", "set_size", "set_title", "show", "start_dragging", "theme", "title", "toggle_maximize",
      "unminimize"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
};

// These ids tie a grant to its record in command_scopes. build_access_tables uses each one twice,
// on the grant and as the record's key, and the two must stay distinct or the second record would
// replace the first.
constexpr uint64_t kOpenPathScope = 1;
constexpr uint64_t kOpenUrlScope = 2;

OrderedJson entry(std::string_view key, std::string_view pattern) { return OrderedJson{{key, pattern}}; }

// A call without a label matches nothing, not even a catch-all pattern, and neither does an empty
// pattern list.
bool any_matches(std::span<const std::string> patterns, std::optional<std::string_view> label) {
  if (!label) return false;
  for (const auto& p : patterns) {
    if (glob_match(p, *label)) return true;
  }
  return false;
}

// An empty page means the shell's own, so a remote grant is never tried on it: a pattern such as
// "**" would otherwise match the empty string and admit local pages.
bool origin_matches(const GrantOrigin& origin, std::string_view page) {
  if (origin.local) return page.empty();
  return !page.empty() && glob_match(origin.url_pattern, page);
}

// Command names are compared exactly; only labels and page addresses are patterns. With a null
// `out` the result is just yes or no.
bool table_admits(const CommandTable& table, const CallSite& call, std::vector<const CommandGrant*>* out) {
  auto it = table.find(call.command);
  if (it == table.end()) return false;
  bool any = false;
  for (const auto& grant : it->second) {
    if (!origin_matches(grant.origin, call.origin)) continue;
    // Either label is enough: a grant that lists windows but no webviews still admits a call by
    // its window label.
    if (!any_matches(grant.webviews, call.webview) && !any_matches(grant.windows, call.window)) continue;
    any = true;
    // The loop runs on after a match, because scopes_for needs every admitting grant and not just
    // the first.
    if (out) out->push_back(&grant);
  }
  return any;
}

void append(std::vector<OrderedJson>& to, const std::vector<OrderedJson>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

AccessTables build_access_tables() {
  AccessTables t;
  const std::vector<std::string> windows = {"main", "print-view", "quick-view"};
  for (const auto& s : kGranted) {
    for (std::string_view c : s.commands) {
      std::string name = std::string(kPrefix) + std::string(s.service) + "|" + std::string(c);
      CommandGrant grant{GrantOrigin{}, windows, {}, std::nullopt};
      // The comparison has to come before `name` is moved into the map key below. Commands other
      // than these two keep an empty scope_id and receive only the service-wide scope.
      if (name == "plugin:opener|open_path") grant.scope_id = kOpenPathScope;
      if (name == "plugin:opener|open_url") grant.scope_id = kOpenUrlScope;
      t.allowed[std::move(name)].push_back(std::move(grant));
    }
  }
  t.command_scopes[kOpenPathScope] = ScopeRecord{{entry("path", "**")}, {}};
  t.command_scopes[kOpenUrlScope] = ScopeRecord{
      {entry("url", "https://" + std::string(kReleaseWebHost) + "/*"), entry("url", "ms-settings:*")}, {}};
  // Joined to the scope of every opener command. For open_path these "url" entries have no effect
  // on a test with the key "path".
  t.service_scopes["opener"] = ScopeRecord{
      {entry("url", "mailto:*"), entry("url", "tel:*"), entry("url", "http://*"), entry("url", "https://*")}, {}};
  return t;
}

std::vector<const CommandGrant*> lookup(const AccessTables& tables, const CallSite& call) {
  std::vector<const CommandGrant*> out;
  // One matching denial ends the search, however many allowed entries would match.
  if (table_admits(tables.denied, call, nullptr)) return out;
  table_admits(tables.allowed, call, &out);
  return out;
}

// The parts are views into `name` and live no longer than it. The first bar splits, so
// "plugin:a|b|c" gives {"a", "b|c"}; with no bar the command is empty.
std::optional<ServiceCommand> split_service_command(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return ServiceCommand{rest, {}};
  return ServiceCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

Result<std::vector<const CommandGrant*>> check_call(const AccessTables& tables, const CallSite& call) {
  bool service = call.command.starts_with(kPrefix);
  bool remote = !call.origin.empty();
  // Success with an empty list comes from here alone; past this point an empty list is a refusal.
  // The prefix decides, not the table, so an unknown "plugin:" name is refused even on a local
  // page.
  if (!service && !remote && !tables.gate_own_commands) return std::vector<const CommandGrant*>{};
  std::vector<const CommandGrant*> grants = lookup(tables, call);
  if (grants.empty()) return fail("Command " + std::string(call.command) + " not allowed by ACL");
  return grants;
}

ScopeRecord scopes_for(const AccessTables& tables, std::string_view service,
                       std::span<const CommandGrant* const> grants) {
  ScopeRecord joined;
  for (const CommandGrant* g : grants) {
    // A grant without a scope id, or whose id has no record, adds nothing and is no error.
    if (!g->scope_id) continue;
    auto it = tables.command_scopes.find(*g->scope_id);
    if (it == tables.command_scopes.end()) continue;
    append(joined.allow, it->second.allow);
    append(joined.deny, it->second.deny);
  }
  // Added even when no grant carries a scope. For open_url the result is 2 command entries
  // followed by 4 service entries.
  if (auto it = tables.service_scopes.find(service); it != tables.service_scopes.end()) {
    append(joined.allow, it->second.allow);
    append(joined.deny, it->second.deny);
  }
  return joined;
}

bool scope_allows(const ScopeRecord& scope, std::string_view key, std::string_view target) {
  auto matches = [&](const std::vector<OrderedJson>& list) {
    for (const auto& e : list) {
      auto it = e.find(key);
      // Entries under the other key, or whose value is not a string, are passed over, in the deny
      // list as well as in the allow list.
      if (it != e.end() && it->is_string() && glob_match(it->get_ref<const std::string&>(), target)) return true;
    }
    return false;
  };
  if (matches(scope.deny)) return false;
  return matches(scope.allow);
}

}  // namespace nolvo::config
