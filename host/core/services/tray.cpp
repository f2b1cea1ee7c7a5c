// tray: tray icons made by the interface, held by id. The program's own tray icon is not one.

#include <array>
#include <map>
#include <mutex>

#include "host/core/app.hpp"
#include "host/core/services/menu.hpp"
#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {
namespace tray_service {

// The state of one tray icon. The icon member is the full description that change sends again as a
// whole, while title and visibility travel through window system calls of their own.
struct TrayResource final : Resource {
  TrayIcon icon;
  bool visible = true;
  std::string title;
  std::string temp_dir;
};

// Finds the rid of an icon by its id. Only icons that new_tray finished making are entered here.
struct TrayIds {
  std::mutex mutex;
  std::map<std::string, uint32_t, std::less<>> by_id;
};

Result<std::shared_ptr<TrayResource>> tray_arg(const Call& call, const Args& args) {
  auto rid = args.whole("rid");
  return lookup<TrayResource>(call.app, rid);
}

// The icon named by "icon", or the program's default icon when there is none.
Result<config::Icon> icon_arg(const Call& call, const Args& args) {
  if (args.find("icon")) {
    auto image = must(image_arg(call, args, "icon"));
    return image->image;
  }
  if (!call.app.context().default_icon) return fail("no icon for the tray");
  return *call.app.context().default_icon;
}

Result<std::vector<MenuItem>> menu_arg(const Call& call, const Args& args) {
  // No menu argument means an empty menu rather than an error, so set_menu without one replaces
  // the earlier menu with nothing.
  if (!args.find("menu")) return std::vector<MenuItem>();
  auto rid = args.whole("menu");
  auto menu = lookup<MenuNode>(call.app, rid);
  if (!menu) return forward_error(menu);
  return menu_items(**menu);
}

// Reads the arguments before anything is registered, then takes a rid, settles the id and hands
// the icon to the window system. Both failures after the rid is taken close it again, so no
// half-made tray stays in the table.
IpcReply new_tray(const Call& call) {
  Args args(call);
  auto id = args.optional_text("id");
  auto tooltip = args.optional_text("tooltip");
  auto title = args.optional_text("title");
  auto on_left = args.flag("menuOnLeftClick", true);
  auto icon = must(icon_arg(call, args));
  auto menu = must(menu_arg(call, args));
  auto tray = std::make_shared<TrayResource>();
  auto ids = shared_state<TrayIds>(call.app);
  // Held until the id is recorded, so two calls with the same id cannot both pass the check below.
  std::lock_guard lock(ids->mutex);
  uint32_t rid = resource_table(call.app).add(tray);
  // The rid has to exist before the id, because it supplies the fallback name: without an id
  // argument, rid 7 gives "tray-7".
  tray->icon.id = id.value_or("tray-" + std::to_string(rid));
  // The window system is asked as well, because an icon made elsewhere, such as the program's own,
  // is not in by_id.
  if (ids->by_id.contains(tray->icon.id) || call.app.window_system().has_tray_icon(tray->icon.id)) {
    resource_table(call.app).close(rid);
    return fail("tray icon " + tray->icon.id + " already exists");
  }
  tray->icon.tooltip = tooltip.value_or("");
  tray->icon.icon = std::move(icon);
  tray->icon.menu = std::move(menu);
  tray->icon.menu_on_left_click = on_left;
  tray->title = title.value_or("");
  if (auto done = call.app.window_system().set_tray_icon(tray->icon); !done) {
    resource_table(call.app).close(rid);
    return forward_error(done);
  }
  // The icon already exists at this point, so a title that cannot be set does not fail the call.
  if (!tray->title.empty()) (void)call.app.window_system().set_tray_title(tray->icon.id, tray->title);
  ids->by_id.emplace(tray->icon.id, rid);
  return OrderedJson{{"rid", rid}, {"id", tray->icon.id}};
}

// An unknown id answers null here, while remove_by_id treats it as an error.
IpcReply get_by_id(const Call& call) {
  auto id = Args(call).text("id");
  auto ids = shared_state<TrayIds>(call.app);
  std::lock_guard lock(ids->mutex);
  auto it = ids->by_id.find(id);
  return it == ids->by_id.end() ? OrderedJson(nullptr) : OrderedJson(it->second);
}

IpcReply remove_by_id(const Call& call) {
  auto id = Args(call).text("id");
  auto ids = shared_state<TrayIds>(call.app);
  std::lock_guard lock(ids->mutex);
  auto it = ids->by_id.find(id);
  if (it == ids->by_id.end()) return fail("tray icon " + id + " not found");
  // The window system goes first: if it fails, the resource and the id are still in place and the
  // call can be repeated.
  if (auto done = call.app.window_system().remove_tray_icon(id); !done) return forward_error(done);
  // The rid is read from the entry before the erase below makes the iterator invalid.
  resource_table(call.app).close(it->second);
  ids->by_id.erase(it);
  return OrderedJson(nullptr);
}

// Changes a tray icon and hands the whole icon to the window system again.
template <class Change>
IpcReply change(const Call& call, Change change) {
  Args args(call);
  auto tray = must(tray_arg(call, args));
  // An error from the callback ends the call before the window system hears of it.
  if (auto done = change(args, *tray); !done) return forward_error(done);
  return answer(call.app.window_system().set_tray_icon(tray->icon));
}

// Without an icon argument this puts the program's default icon back, by way of icon_arg.
IpcReply set_icon(const Call& call) {
  return change(call, [&](const Args& args, TrayResource& tray) -> Result<void> {
    auto icon = must(icon_arg(call, args));
    tray.icon.icon = std::move(icon);
    return {};
  });
}

IpcReply set_icon_with_as_template(const Call& call) {
  // Template images are a macOS notion: the flag is read and has no effect here.
  Args(call).flag("asTemplate", false);
  return set_icon(call);
}

IpcReply set_tooltip(const Call& call) {
  return change(call, [&](const Args& args, TrayResource& tray) -> Result<void> {
    auto tooltip = args.optional_text("tooltip");
    // A missing tooltip clears the present one.
    tray.icon.tooltip = tooltip.value_or("");
    return {};
  });
}

IpcReply set_show_menu_on_left_click(const Call& call) {
  return change(call, [&](const Args& args, TrayResource& tray) -> Result<void> {
    // The key is tested first because flag would quietly answer its fallback, true, for a missing
    // one.
    if (!args.find("onLeft")) return args.error("onLeft", "command set_show_menu_on_left_click missing required key onLeft");
    auto on_left = args.flag("onLeft", true);
    tray.icon.menu_on_left_click = on_left;
    return {};
  });
}

IpcReply set_menu(const Call& call) {
  Args args(call);
  auto tray = must(tray_arg(call, args));
  auto menu = must(menu_arg(call, args));
  // The resource keeps its own copy because change later resends the whole icon: without it, a
  // set_tooltip after set_menu would bring the old menu back. The other copy is moved to the
  // window system below.
  tray->icon.menu = menu;
  return answer(call.app.window_system().set_tray_menu(tray->icon.id, std::move(menu)));
}

IpcReply set_title(const Call& call) {
  Args args(call);
  auto tray = must(tray_arg(call, args));
  auto title = args.optional_text("title");
  // A missing title becomes an empty one. The title lives beside the icon, not in it, so the calls
  // made through change do not carry it.
  tray->title = title.value_or("");
  return answer(call.app.window_system().set_tray_title(tray->icon.id, tray->title));
}

IpcReply set_visible(const Call& call) {
  Args args(call);
  auto tray = must(tray_arg(call, args));
  // As with onLeft, a missing key must not pass for the fallback value true.
  if (!args.find("visible")) return args.error("visible", "command set_visible missing required key visible");
  auto visible = args.flag("visible", true);
  tray->visible = visible;
  return answer(call.app.window_system().set_tray_visible(tray->icon.id, visible));
}

IpcReply set_temp_dir_path(const Call& call) {
  Args args(call);
  auto tray = must(tray_arg(call, args));
  auto path = args.optional_text("path");
  tray->temp_dir = path.value_or("");
  return OrderedJson(nullptr);
}

// The "new" command is called new_tray in the code because new is a C++ keyword.
constexpr std::array kCommands{
    Command{"get_by_id", get_by_id},
    Command{"new", new_tray},
    Command{"remove_by_id", remove_by_id},
    Command{"set_icon", set_icon},
    Command{"set_icon_as_template", not_supported},
    Command{"set_icon_with_as_template", set_icon_with_as_template},
    Command{"set_menu", set_menu},
    Command{"set_show_menu_on_left_click", set_show_menu_on_left_click},
    Command{"set_temp_dir_path", set_temp_dir_path},
    Command{"set_title", set_title},
    Command{"set_tooltip", set_tooltip},
    Command{"set_visible", set_visible},
};

}  // namespace tray_service

std::span<const Command> tray_commands() { return tray_service::kCommands; }

}  // namespace nolvo::host::services
